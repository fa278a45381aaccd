/*
 * Pins down how the settings store reads config.ini into LiveSettings, AppSettings and segment
 * lists, what start-up seeding writes, how global settings are written back, and how paths
 * resolve. Each case builds its file in a fresh testsupport::SandboxDir, so no file state passes
 * from one test to the next. The program-wide UI language is the one shared state a load changes,
 * and LanguageGuard puts it back. Read calls are checked to leave the disk alone, while
 * LoadWindowSettings and the Write* calls are compared byte for byte against the file they leave
 * behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "core/SettingsStore.h"
#include "support/TestSupport.h"

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// A fixed day handed to LoadWindowSettings, so seeding compares COUNT_DATE against a known value
// instead of the clock; the seeding cases spell their dates relative to it.
constexpr year_month_day kToday{year(2024), month(3), day(9)};

// Restores the program-wide language after a test that loads VER.
struct LanguageGuard {
    // Captured when the guard is built, so the guard must be declared before the load that changes
    // the language; the destructor restores it at scope end even after a failed expectation.
    Language saved = GetUiLanguage();
    ~LanguageGuard() { SetUiLanguage(saved); }
};

// Checks that the Floor enum indexes the table entries with the expected key and labels, and that
// a default LiveSettings already carries the default floors and mail list without reading any
// file.
TEST(SettingsStore, FloorTableOrderAndDefaults)
{
    EXPECT_STREQ(GetFloorInfo(Floor::VT23).key, "HASHRATEVT23");
    EXPECT_STREQ(GetFloorInfo(Floor::QR4DPP).english, "QRJ1LowestH");
    EXPECT_STREQ(GetFloorInfo(Floor::F7333).english, "7303LowestH");
    EXPECT_STREQ(GetFloorInfo(Floor::QRAJMAX).chinese, "QRAJMax算力下限");
    EXPECT_STREQ(GetFloorInfo(Floor::QRJ3MINI).key, "HASHRATEQRJ3MINI");
    int variantOnly = 0;
    for (int i = 0; i < kFloorCount; ++i)
        variantOnly += GetFloorInfo(i).fullVariantOnly ? 1 : 0;
    // Counting the flag over all kFloorCount entries fixes the number of full-variant-only floors
    // at five, so flagging or unflagging one fails here.
    EXPECT_EQ(variantOnly, 5);
    LiveSettings live;
    EXPECT_FLOAT_EQ(live.floors[Floor::VT23], 30000.0f);
    EXPECT_FLOAT_EQ(live.floors[Floor::QRG1MAX], 55.0f);
    EXPECT_EQ(live.mails, kDefaultMails);
}

// The rows show the value is stripped of surrounding spaces and then compared case-sensitively as
// a whole: " EN " gives English, while "en", "ENG" and an empty value all give Chinese.
TEST(SettingsStore, VerSelectsEnglishOnlyForExactlyEN)
{
    struct Row {
        const char *ver;
        Language expected;
    } rows[] = {
        {"EN", Language::English},   {"en", Language::Chinese},   {"En", Language::Chinese},
        {"CN", Language::Chinese},   {"", Language::Chinese},     {"ENG", Language::Chinese},
        {"ENXX", Language::Chinese}, {" EN ", Language::English}, {"E", Language::Chinese},
    };
    for (const Row &r : rows) {
        // A new sandbox and guard per row, so one row's file or language cannot leak into the
        // next.
        testsupport::SandboxDir dir;
        LanguageGuard guard;
        dir.Write("config.ini", std::string("[COMMON]\nVER=") + r.ver + "\n");
        AppSettings app;
        LoadAppSettings(app, dir.File("config.ini"));
        EXPECT_EQ(GetUiLanguage(), r.expected) << "VER=" << r.ver;
    }
}

// The port is read as a leading number, so "4028x" gives 4028; 0, negatives, empty or non-numeric
// text, values above the port range such as 70000, and a missing key all give 4029.
TEST(SettingsStore, ListenPortFallsBackTo4029)
{
    struct Row {
        const char *line;
        int expected;
    } rows[] = {
        {"LISTENPORT=0", 4029},     {"LISTENPORT=", 4029},
        {"LISTENPORT=abc", 4029},   {"LISTENPORT=-5", 4029},
        {"LISTENPORT=4028", 4028},  {"LISTENPORT=4028x", 4028},
        {"LISTENPORT=70000", 4029}, {"", 4029},
    };
    for (const Row &r : rows) {
        testsupport::SandboxDir dir;
        dir.Write("config.ini", std::string("[COMMON]\n") + r.line + "\n");
        LiveSettings live;
        std::vector<NetworkSegment> segments;
        ReadWindowSettings(IniFile(dir.File("config.ini")), live, segments);
        EXPECT_EQ(live.listenPort, r.expected) << r.line;
    }
}

TEST(SettingsStore, FiguresBeyondFloatRangeReadAsTheLargestFloat)
{
    testsupport::SandboxDir dir;
    // Float max is about 3.4e38, so 1e39 and -1e300 fall outside it while 3e38 fits; CRLF endings
    // here also exercise the other line-end form.
    dir.Write("config.ini", "[COMMON]\r\nHASHRATEVT23=1e39\r\nHASHRATEQRA3=-1e300\r\nAGINGTIME=3e38\r\n");
    LiveSettings live;
    std::vector<NetworkSegment> segments;
    ReadWindowSettings(IniFile(dir.File("config.ini")), live, segments);
    EXPECT_EQ(live.floors[Floor::VT23], std::numeric_limits<float>::max());
    EXPECT_EQ(live.floors[Floor::QRA3], -std::numeric_limits<float>::max());
    EXPECT_FLOAT_EQ(live.agingTime, 3e38f);
}

TEST(SettingsStore, ReadWindowSettingsAppliesEachReadingRule)
{
    testsupport::SandboxDir dir;
    // One file exercises every rule: the lowercase [common] still matches, numbers are read from
    // their leading digits ("250ms", " 50"), empty or unparsable values give 0, missing keys keep
    // their defaults, and VLAN entries are taken only for indices below COUNT.
    dir.Write("config.ini",
              "[common]\r\nTIMEOUT=250ms\r\nSHOWDEBUG=1\r\nHASHRATEVT23=123.5\r\nHASHRATEQRP1=x\r\n"
              "AGINGTIME=2.5\r\nAUTOSCANINTVL=abc\r\nAUTOSCAN=1\r\nAUTOUPDATE=\r\n"
              "BLINKINTVL= 50\r\nHIGHTEMP=90\r\nINSPECTION=\r\nMAILS=a@b.c;d@e.f;\r\nAGING=0\r\n"
              "[VLAN]\r\nCOUNT=3\r\nVLANRANGE0=10.0.0.1-20\r\nVLANREMARK0=机房A\r\nVLANCHECK0=1\r\n"
              "VLANRANGE2=10.0.2.1-9\r\nVLANRANGE3=ignored\r\n");
    LiveSettings live;
    std::vector<NetworkSegment> segments;
    ReadWindowSettings(IniFile(dir.File("config.ini")), live, segments);
    EXPECT_EQ(live.timeout, 250);
    EXPECT_EQ(live.showDebug, 1);
    EXPECT_FLOAT_EQ(live.floors[Floor::VT23], 123.5f);
    // An unparsable floor reads as 0 rather than its default, while QRA3, absent from the file,
    // keeps its default of 63000.
    EXPECT_FLOAT_EQ(live.floors[Floor::QRP1], 0.0f);
    EXPECT_FLOAT_EQ(live.floors[Floor::QRA3], 63000.0f);
    EXPECT_FLOAT_EQ(live.agingTime, 2.5f);
    EXPECT_EQ(live.autoScanInterval, 0);
    EXPECT_EQ(live.autoScan, 1);
    EXPECT_EQ(live.autoUpdate, 0);
    EXPECT_EQ(live.blinkInterval, 50);
    EXPECT_EQ(live.highTemp, 90);
    EXPECT_EQ(live.inspection, 0);
    EXPECT_EQ(live.mails, "a@b.c;d@e.f;");
    EXPECT_EQ(live.aging, 0);
    // COUNT=3 yields exactly three segments: index 1 has no keys and gets the default range,
    // remark and an unchecked box, and VLANRANGE3 lies beyond COUNT and is dropped.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(live.segmentCount, 3);
    EXPECT_EQ(segments[0].range, "10.0.0.1-20");
    EXPECT_EQ(segments[0].remark, "机房A");
    EXPECT_TRUE(segments[0].checked);
    EXPECT_EQ(segments[1].range, kDefaultSegmentRange);
    EXPECT_EQ(segments[1].remark, "网段");
    EXPECT_FALSE(segments[1].checked);
    EXPECT_EQ(segments[2].range, "10.0.2.1-9");
}

TEST(SettingsStore, SegmentCountIsBounded)
{
    // Both a negative and a huge COUNT must stay within kMaxNetworkSegments; the document is
    // parsed from a string, so no file is involved.
    for (const char *count : {"-3", "2000000000"}) {
        IniDocument doc = IniDocument::Parse(std::string("[VLAN]\nCOUNT=") + count + "\n");
        size_t n = ReadNetworkSegments(doc).size();
        EXPECT_LE(n, static_cast<size_t>(kMaxNetworkSegments)) << count;
    }
}

TEST(SettingsStore, ReadingWritesNothing)
{
    testsupport::SandboxDir dir;
    LiveSettings live;
    std::vector<NetworkSegment> segments;
    ReadWindowSettings(IniFile(dir.File("config.ini")), live, segments);
    AppSettings app;
    LanguageGuard guard;
    LoadAppSettings(app, dir.File("config.ini"));
    // Neither ReadWindowSettings nor LoadAppSettings creates the missing file; only
    // LoadWindowSettings seeds keys.
    EXPECT_FALSE(std::filesystem::exists(dir.File("config.ini")));
}

// before is the file's starting bytes (empty means no file), counter the value LoadWindowSettings
// must return, after the exact bytes expected afterwards.
struct SeedCase {
    const char *name;
    std::string before;
    int counter;
    std::string after;
};

TEST(SettingsStore, StartUpSeeding)
{
    // A missing file is created with CRLF ends; existing LF files keep LF. A matching COUNT_DATE
    // keeps the stored counter and changes nothing, a different one resets SN_SERIAL_NUMBER to 0
    // in place, and a missing [DATE] section is appended at the end.
    const SeedCase cases[] = {
        {"fresh file", "", 0,
         "[DATE]\r\nCOUNT_DATE=2024-03-09\r\n[G1Max]\r\nTD-1-Lowest=58\r\n[F1Max]\r\nTD-1-Lowest=2000\r\n"},
        {"same day keeps counter",
         "[SN]\nSN_SERIAL_NUMBER=17\n[DATE]\nCOUNT_DATE=2024-03-09\n[G1Max]\nTD-1-Lowest=60\n"
         "[F1Max]\nTD-1-Lowest=2100\n",
         17,
         "[SN]\nSN_SERIAL_NUMBER=17\n[DATE]\nCOUNT_DATE=2024-03-09\n[G1Max]\nTD-1-Lowest=60\n[F1Max]\nTD-1-"
         "Lowest=2100\n"},
        {"other day resets counter",
         "[SN]\nSN_SERIAL_NUMBER=17\n[DATE]\nCOUNT_DATE=2024-03-08\n[G1Max]\nTD-1-Lowest=60\n"
         "[F1Max]\nTD-1-Lowest=2100\n",
         0,
         "[SN]\nSN_SERIAL_NUMBER=0\n[DATE]\nCOUNT_DATE=2024-03-09\n[G1Max]\nTD-1-Lowest=60\n[F1Max]\nTD-1-"
         "Lowest=2100\n"},
        {"counter without date",
         "[SN]\nSN_SERIAL_NUMBER=5\n[G1Max]\nTD-1-Lowest=60\n[F1Max]\nTD-1-Lowest=2100\n", 5,
         "[SN]\nSN_SERIAL_NUMBER=5\n[G1Max]\nTD-1-Lowest=60\n[F1Max]\nTD-1-Lowest=2100\n[DATE]\nCOUNT_DATE="
         "2024-03-09\n"},
    };
    for (const SeedCase &c : cases) {
        testsupport::SandboxDir dir;
        if (!c.before.empty())
            dir.Write("config.ini", c.before);
        IniFile ini(dir.File("config.ini"));
        LiveSettings live;
        std::vector<NetworkSegment> segments;
        EXPECT_EQ(LoadWindowSettings(ini, live, segments, kToday), c.counter) << c.name;
        EXPECT_EQ(dir.Read("config.ini"), c.after) << c.name;
    }
}

// TIMEOUT is overwritten where it stands, the comment and VER are kept, and the other keys are
// appended in a fixed order with the file's LF ends. AGINGTIME keeps one decimal (2.25 becomes
// 2.2), while floors go through FormatFloor.
TEST(SettingsStore, GlobalSettingsWriteFormatsAndOrder)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "; farm settings\n[COMMON]\nVER=EN\nTIMEOUT=1\n");
    LiveSettings live;
    live.timeout = 300;
    live.floors[Floor::VT23] = 31000.5f;
    live.agingTime = 2.25f;
    live.autoScan = 1;
    live.mails = "ops@example.com;";
    live.listenPort = 4028;
    ASSERT_TRUE(WriteGlobalSettings(IniFile(dir.File("config.ini")), live));

    std::string expected = "; farm settings\n[COMMON]\nVER=EN\nTIMEOUT=300\nSHOWDEBUG=0\n";
    for (int i = 0; i < kFloorCount; ++i)
        expected +=
            std::string(GetFloorInfo(i).key) + "=" + FormatFloor(live.floors[static_cast<size_t>(i)]) + "\n";
    expected += "AGINGTIME=2.2\nAUTOSCANINTVL=10\nAUTOSCAN=1\nAUTOUPDATE=0\nBLINKINTVL=100\nHIGHTEMP=80\n"
                "INSPECTION=10\nMAILS=ops@example.com;\nLISTENPORT=4028\n";
    EXPECT_EQ(dir.Read("config.ini"), expected);
    // Independently of FormatFloor, this confirms the first two floor keys sit next to each other
    // in table order with six decimals.
    EXPECT_NE(expected.find("HASHRATEVT23=31000.500000\nHASHRATEQR4D=4000.000000\n"), std::string::npos);

    // What was written reads back to the same values.
    LiveSettings reread;
    std::vector<NetworkSegment> segments;
    ReadWindowSettings(IniFile(dir.File("config.ini")), reread, segments);
    EXPECT_EQ(reread.timeout, 300);
    EXPECT_FLOAT_EQ(reread.floors[Floor::VT23], 31000.5f);
    EXPECT_EQ(reread.listenPort, 4028);
}

// A value the file cannot hold costs only that key: the other settings are written, the
// refused key keeps its old value and is named in the operation log.
TEST(SettingsStore, GlobalSettingsWithARefusedValueWriteTheRest)
{
    testsupport::SandboxDir dir;
    testsupport::RecordingLogSink log;
    dir.Write("config.ini", "[COMMON]\r\nVER=CN\r\nMAILS=\xD2\xBB@farm.test;\r\nUPDATEFILE=/fw/a.bin\r\n");
    IniFile ini(dir.File("config.ini"));
    // The sink is attached to this IniFile, so it records exactly the refusals from the write
    // below.
    ini.SetLog(&log);
    LiveSettings live;
    live.timeout = 250;
    live.mails = "ops😀@farm.test;";
    EXPECT_FALSE(WriteGlobalSettings(ini, live));

    LiveSettings reread;
    std::vector<NetworkSegment> segments;
    ReadWindowSettings(ini, reread, segments);
    EXPECT_EQ(reread.timeout, 250);
    EXPECT_EQ(reread.mails, "一@farm.test;");
    EXPECT_EQ(ReadUpdateFile(ini), "/fw/a.bin");
    EXPECT_EQ(ini.GetString("COMMON", "VER", "", 4), "CN");
    EXPECT_NE(log.LogText().find("MAILS"), std::string::npos);
    // One line only: keys that were written log nothing.
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(SettingsStore, StartUpRemovesTemporariesOfAKilledWrite)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\n");
    // A leftover of an interrupted write sits beside config.ini under a dotted name; start-up
    // deletes it but leaves notes.txt untouched.
    dir.Write(".config.ini.q1W2e3", "[COMMON]\nhalf");
    dir.Write("notes.txt", "kept");
    LiveSettings live;
    std::vector<NetworkSegment> segments;
    LoadWindowSettings(IniFile(dir.File("config.ini")), live, segments, kToday);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".config.ini.q1W2e3"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "notes.txt"));
}

TEST(SettingsStore, FormatsDoNotFollowTheLocale)
{
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the pointer setlocale returns may be overwritten by the next setlocale call.
    std::string saved = previous ? previous : "C";
    // A locale whose decimal separator is a comma; if it cannot be set, the test skips before
    // changing anything, so there is nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale installed";
    EXPECT_EQ(FormatFloor(1.5f), "1.500000");
    EXPECT_DOUBLE_EQ(ParseAtof("4.5"), 4.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SettingsStore, SingleKeyAccessors)
{
    testsupport::SandboxDir dir;
    IniFile ini(dir.File("config.ini"));
    // On a missing file every accessor returns its default.
    EXPECT_EQ(ReadUpdateTimeout(ini), 30);
    EXPECT_EQ(ReadUpdateFile(ini), "");
    PoolSlot pool = ReadPoolSlot(ini, 2);
    EXPECT_EQ(pool.check, 1);
    EXPECT_EQ(pool.type, 1);
    EXPECT_EQ(pool.url.rfind("stratum+tcp://", 0), 0u);
    EXPECT_EQ(pool.password.size(), 1u);
    EXPECT_EQ(ReadNameSettings(ini).devType, "QR4D+");

    ASSERT_TRUE(WriteUpdateTimeout(ini, 45));
    ASSERT_TRUE(WriteLanguage(ini, Language::English));
    ASSERT_TRUE(WriteNetworkSegments(ini, {{"10.1.1.1-9", "备注", true}, {"10.1.2.1-9", "", false}}));
    // Flips the second segment's box after WriteNetworkSegments stored it unchecked, showing that
    // a single-key write changes only that entry.
    ASSERT_TRUE(WriteSegmentCheck(ini, 1, true));
    EXPECT_EQ(ReadUpdateTimeout(ini), 45);
    EXPECT_EQ(ini.GetString("COMMON", "VER", "", 4), "EN");
    std::vector<NetworkSegment> segments = ReadNetworkSegments(ini);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].remark, "备注");
    EXPECT_TRUE(segments[1].checked);
    // The remark is stored in the file's encoding, not as the UTF-8 passed in, and a newly made
    // file uses CRLF.
    EXPECT_NE(dir.Read("config.ini").find("VLANREMARK0=\xB1\xB8\xD7\xA2\r\n"), std::string::npos);
}

TEST(SettingsStore, IniPathResolution)
{
    // An explicit path wins, an empty one falls back to FARMPILOT_CONFIG, and otherwise an
    // absolute path ending in config.ini is used; the variable is unset again so later tests do
    // not see it.
    EXPECT_EQ(ResolveIniPath("/etc/farm.ini"), "/etc/farm.ini");
    ::setenv("FARMPILOT_CONFIG", "/tmp/env.ini", 1);
    EXPECT_EQ(ResolveIniPath(""), "/tmp/env.ini");
    ::unsetenv("FARMPILOT_CONFIG");
    std::string own = ResolveIniPath("");
    EXPECT_EQ(std::filesystem::path(own).filename(), "config.ini");
    EXPECT_TRUE(std::filesystem::path(own).is_absolute());

    // A relative name is resolved against the ini file's directory, an absolute one is kept, and
    // when the ini path has no directory the name stays as given.
    EXPECT_EQ(ResolveSettingsFilePath("/farm/config.ini", "switch.txt"), "/farm/switch.txt");
    EXPECT_EQ(ResolveSettingsFilePath("/farm/config.ini", "/data/s.txt"), "/data/s.txt");
    EXPECT_EQ(ResolveSettingsFilePath("config.ini", "switch.txt"), "switch.txt");
}

} // namespace
