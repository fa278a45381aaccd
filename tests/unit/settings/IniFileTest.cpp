/*
 * Tests the INI reader and writer: parsing and value conversion on an in-memory IniDocument,
 * buffer-size cutting of returned strings, and IniFile writes on real files in a sandbox
 * directory. A write must change only its target line and keep the file's line ends, encoding and
 * mode. It must refuse values that cannot be one line or cannot be encoded, and leave the old file
 * whole when anything fails. Failures go to an attached log sink once until a write succeeds, in
 * the current UI language. Some tests change file modes, resource limits or signal handlers and
 * restore them before the file is inspected.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/IniFile.h"
#include "core/UiLanguage.h"
#include "support/TestSupport.h"

namespace {

struct ReadCase {
    const char *name;
    std::string file;
    const char *section;
    const char *key;
    std::string expected; // "<default>" when the default is expected
};

TEST(IniFile, ReadsByProfileRules)
{
    // Each row parses its text on its own and reads one key with a 500-byte buffer. Names match
    // case-insensitively, and the first of duplicate keys or sections wins. A second header of the
    // same name adds nothing, a header without ] ends the current section, and GBK values come
    // back as UTF-8.
    const ReadCase cases[] = {
        {"case-insensitive names", "[common]\ntimeout=5\n", "COMMON", "TIMEOUT", "5"},
        {"value after first =, trimmed", "[A]\n  k =  a=b c \t\n", "a", "K", "a=b c"},
        {"CRLF endings", "[A]\r\nk=v\r\nj=w\r\n", "A", "k", "v"},
        {"duplicate key: first wins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
        {"duplicate section: first wins", "[A]\nk=1\n[B]\n[A]\nk=2\nj=3\n", "A", "j", "<default>"},
        {"duplicate section value", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "1"},
        {"missing section", "[A]\nk=1\n", "B", "k", "<default>"},
        {"missing key", "[A]\nk=1\n", "A", "x", "<default>"},
        {"missing file content", "", "A", "k", "<default>"},
        {"line without = is skipped", "[A]\nk\nj=2\n", "A", "j", "2"},
        {"line without = is no key", "[A]\nk\n", "A", "k", "<default>"},
        {"header without ] ends the section", "[A]\nk=1\n[B\nj=2\n", "A", "j", "<default>"},
        {"keys before a broken header stay", "[A]\nk=1\n[B\nj=2\n", "A", "k", "1"},
        {"key before any section", "k=1\n[A]\n", "A", "k", "<default>"},
        {"comment line", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
        {"empty value is a value", "[A]\nk=\n", "A", "k", ""},
        {"UTF-8 BOM", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        {"UTF-8 text", "[A]\nk=网段\n", "A", "k", "网段"},
        {"GBK text", "[A]\nk=\xCD\xF8\xB6\xCE\n", "A", "k", "网段"},
        {"binary junk around a good line", std::string("\x01\xFF\xFE\x00zz\n[A]\nk=v\n\x80\x81\x82\n", 20),
         "A", "k", "v"},
        {"no final line end", "[A]\nk=v", "A", "k", "v"},
        {"spaces in header", "[ A ]\nk=v\n", "A", "k", "v"},
    };
    // The junk row passes its length, 20, to std::string, because the literal holds a NUL that
    // would otherwise end it.
    for (const ReadCase &c : cases) {
        IniDocument doc = IniDocument::Parse(c.file);
        // DEF as the default keeps a found empty value apart from a missing key.
        std::string expected = c.expected == "<default>" ? "DEF" : c.expected;
        EXPECT_EQ(doc.GetString(c.section, c.key, "DEF", 500), expected) << c.name;
    }
}

TEST(IniFile, ConversionRules)
{
    IniDocument doc = IniDocument::Parse("[A]\nint=42abc\nneg=-7\ntext=abc\nempty=\nreal= 4.5x\n"
                                         "huge=99999999999999\nexp=1e3\ninf=inf\nplus=+2.5\nlead=  12\n");
    // GetInt reads the leading digits (42abc gives 42) and gives 0 for text with none. It falls
    // back to the default only for an empty or absent value, and it clamps overflow to INT_MAX.
    EXPECT_EQ(doc.GetInt("A", "int", 9), 42);
    EXPECT_EQ(doc.GetInt("A", "neg", 9), -7);
    EXPECT_EQ(doc.GetInt("A", "text", 9), 0);
    EXPECT_EQ(doc.GetInt("A", "empty", 9), 9);
    EXPECT_EQ(doc.GetInt("A", "absent", 9), 9);
    EXPECT_EQ(doc.GetInt("A", "huge", 9), INT_MAX);
    // GetAtoi and GetAtof take their default as text. An empty value converts to 0, and only an
    // absent key uses the default, converted the same way.
    EXPECT_EQ(doc.GetAtoi("A", "text", "5"), 0);
    EXPECT_EQ(doc.GetAtoi("A", "empty", "5"), 0);
    EXPECT_EQ(doc.GetAtoi("A", "absent", "5"), 5);
    EXPECT_EQ(doc.GetAtoi("A", "lead", "5"), 12);
    EXPECT_DOUBLE_EQ(doc.GetAtof("A", "real", "1"), 4.5);
    EXPECT_DOUBLE_EQ(doc.GetAtof("A", "exp", "1"), 1000.0);
    EXPECT_DOUBLE_EQ(doc.GetAtof("A", "plus", "1"), 2.5);
    // GetAtof accepts trailing junk, an exponent and a leading plus, but inf converts to 0.0 like
    // plain text.
    EXPECT_DOUBLE_EQ(doc.GetAtof("A", "inf", "1"), 0.0);
    EXPECT_DOUBLE_EQ(doc.GetAtof("A", "text", "1"), 0.0);
    EXPECT_DOUBLE_EQ(doc.GetAtof("A", "absent", "30000"), 30000.0);
}

TEST(IniFile, BufferCutsLikeAWindowsBuffer)
{
    // The size counts a terminating NUL, so a 4-byte buffer holds three characters and a 0-byte
    // buffer none.
    EXPECT_EQ(CutToBuffer("ENGLISH", 4), "ENG");
    EXPECT_EQ(CutToBuffer("EN", 4), "EN");
    EXPECT_EQ(CutToBuffer("abc", 0), "");
    // Chinese characters take two bytes each in the buffer and are never split.
    EXPECT_EQ(CutToBuffer("网段网段", 6), "网段");
    // A 5-byte buffer leaves four usable bytes: a plus one Chinese character take three, and the
    // next character would make five.
    EXPECT_EQ(CutToBuffer("a网段", 5), "a网");
    IniDocument doc = IniDocument::Parse("[A]\nk=" + std::string(600, 'x') + "\n");
    // Read values and defaults are cut alike: 260 gives 259 characters, and 4 turns defaultvalue
    // into def.
    EXPECT_EQ(doc.GetString("A", "k", "", 260).size(), 259u);
    EXPECT_EQ(doc.GetString("A", "absent", "defaultvalue", 4), "def");
}

TEST(IniFile, TenMegabyteLineDoesNotHideTheRest)
{
    testsupport::SandboxDir dir;
    std::string file = "[A]\nbig=" + std::string(10 * 1024 * 1024, 'z') + "\nk=v\n[B]\nj=w\n";
    dir.Write("config.ini", file);
    IniFile ini(dir.File("config.ini"));
    EXPECT_EQ(ini.GetString("A", "k", "", 500), "v");
    // The huge value itself comes back cut to 499 bytes by the 500-byte buffer.
    EXPECT_EQ(ini.GetString("A", "big", "", 500).size(), 499u);
    ASSERT_TRUE(ini.WriteString("B", "j", "x"));
    // Replacing w by x changes one character for one, so the file length must stay the same.
    EXPECT_EQ(dir.Read("config.ini").size(), file.size());
    EXPECT_EQ(ini.GetString("B", "j", "", 500), "x");
}

struct WriteCase {
    const char *name;
    std::string before;
    const char *section;
    const char *key;
    const char *value;
    std::string after;
};

TEST(IniFile, WriteKeepsEveryOtherLine)
{
    // Each row writes one value and compares the whole file. A new file gets CRLF line ends;
    // otherwise the file's own line ends are used. A replaced line takes the file's spelling of
    // the key and loses the spaces around =. A new key goes before the blank line that ends its
    // section, and a file without a final line end gets one before an appended section.
    const WriteCase cases[] = {
        {"new file", "", "COMMON", "TIMEOUT", "100", "[COMMON]\r\nTIMEOUT=100\r\n"},
        {"replace keeps comments and order", "; top\n[A]\n; note\nK = 1\nj=2\n\n[B]\nx=1\n", "a", "k", "5",
         "; top\n[A]\n; note\nK=5\nj=2\n\n[B]\nx=1\n"},
        {"append key after last line of section", "[A]\nk=1\n\n[B]\nx=1\n", "A", "n", "2",
         "[A]\nk=1\nn=2\n\n[B]\nx=1\n"},
        {"append missing section", "[A]\r\nk=1\r\n", "B", "x", "y", "[A]\r\nk=1\r\n[B]\r\nx=y\r\n"},
        {"file without final line end", "[A]\nk=1", "B", "x", "y", "[A]\nk=1\n[B]\nx=y\n"},
        {"first duplicate is written", "[A]\nk=1\nk=2\n[A]\nk=3\n", "A", "k", "9",
         "[A]\nk=9\nk=2\n[A]\nk=3\n"},
        {"GBK lines stay byte for byte", "[A]\nr=\xCD\xF8\xB6\xCE\n", "A", "k", "备注",
         "[A]\nr=\xCD\xF8\xB6\xCE\nk=\xB1\xB8\xD7\xA2\n"},
        {"junk lines stay byte for byte", "[A]\n\xFF\xFE\x01junk\nk=1\n", "A", "k", "2",
         "[A]\n\xFF\xFE\x01junk\nk=2\n"},
        {"UTF-8 file with BOM stays so", "\xEF\xBB\xBF[A]\nr=网段\n", "A", "k", "备注",
         "\xEF\xBB\xBF[A]\nr=网段\nk=备注\n"},
        {"UTF-8 file without BOM stays so", "[A]\nr=网段\n", "A", "r", "专业", "[A]\nr=专业\n"},
        {"UTF-8 text GBK cannot hold stays UTF-8", "[A]\nr=€😀\n", "A", "k", "1", "[A]\nr=€😀\nk=1\n"},
        {"replaced line keeps its own line end", "[A]\r\nk=1\r\nj=2\n", "A", "j", "3", "[A]\r\nk=1\r\nj=3\n"},
        {"replaced last line without line end", "[A]\nk=1", "A", "k", "2", "[A]\nk=2"},
        {"carriage return inside the old value goes with it", "[A]\nk=1\rk=2\r\nj=\r", "A", "k", "3",
         "[A]\nk=3\r\nj=\r"},
        {"name keeps its undecodable bytes", "[A]\nk\x81=1\n", "A", "k\xEF\xBF\xBD", "2", "[A]\nk\x81=2\n"},
    };
    // Encoding is kept per file. GBK files get the new value in GBK, UTF-8 files with or without a
    // BOM stay UTF-8, and a file already holding text GBK cannot represent stays UTF-8. Lines
    // break only at LF, so a lone CR belongs to the value it sits in and goes with it. An
    // undecodable key matches by its decoded form, k plus the replacement character, yet keeps its
    // original bytes.
    for (const WriteCase &c : cases) {
        testsupport::SandboxDir dir;
        // Without a before text no file exists, so the write has to create it.
        if (!c.before.empty())
            dir.Write("config.ini", c.before);
        IniFile ini(dir.File("config.ini"));
        ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(dir.Read("config.ini"), c.after) << c.name;
        // Each row also reads its value back through the same IniFile.
        EXPECT_EQ(ini.GetString(c.section, c.key, "", 500), c.value) << c.name;
    }
}

TEST(IniFile, GbkFileReadAndWrittenBackUnchanged)
{
    testsupport::SandboxDir dir;
    const std::string gbk = "[VLAN]\r\nCOUNT=1\r\nVLANREMARK0=\xCD\xF8\xB6\xCE\r\n";
    dir.Write("config.ini", gbk);
    IniFile ini(dir.File("config.ini"));
    EXPECT_EQ(ini.GetString("VLAN", "VLANREMARK0", "", 500), "网段");
    // Reading decodes the GBK remark to UTF-8 and writing re-encodes it, so the file comes back
    // byte for byte the same.
    ASSERT_TRUE(ini.WriteString("VLAN", "VLANREMARK0", ini.GetString("VLAN", "VLANREMARK0", "", 500)));
    EXPECT_EQ(dir.Read("config.ini"), gbk);
}

TEST(IniFile, RejectsWhatCannotBeOneLine)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[A]\nk=1\n");
    IniFile ini(dir.File("config.ini"));
    // A value with a line break, a key with =, a section with ] and an empty key are each refused,
    // and no refusal touches the file.
    EXPECT_FALSE(ini.WriteString("A", "k", "two\nlines"));
    EXPECT_FALSE(ini.WriteString("A", "k=x", "1"));
    EXPECT_FALSE(ini.WriteString("A]", "k", "1"));
    EXPECT_FALSE(ini.WriteString("A", "", "1"));
    EXPECT_EQ(dir.Read("config.ini"), "[A]\nk=1\n");
}

TEST(IniFile, PathThatIsNoFileGivesDefaultsAndIsNotReplaced)
{
    testsupport::SandboxDir dir;
    // A directory at the file's path reads as an empty document, and a write neither replaces nor
    // removes it.
    std::filesystem::create_directory(dir.File("config.ini"));
    IniFile asDirectory(dir.File("config.ini"));
    EXPECT_EQ(asDirectory.GetInt("A", "k", 7), 7);
    EXPECT_FALSE(asDirectory.WriteString("A", "k", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("config.ini")));
}

TEST(IniFile, UnreadableFileGivesDefaultsAndIsNotOverwritten)
{
    testsupport::SandboxDir dir;
    // Mode 0 does not stop root from reading, so the check only holds for other users.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    dir.Write("locked.ini", "[A]\nk=1\n");
    ::chmod(dir.File("locked.ini").c_str(), 0);
    IniFile locked(dir.File("locked.ini"));
    EXPECT_EQ(locked.GetInt("A", "k", 7), 7);
    EXPECT_FALSE(locked.WriteString("A", "j", "2"));
    ::chmod(dir.File("locked.ini").c_str(), 0600);
    EXPECT_EQ(dir.Read("locked.ini"), "[A]\nk=1\n");
}

// A write that runs out of space half-way (here: the file size limit) must leave the old
// file whole and no temporary file behind.
TEST(IniFile, FailedWriteKeepsTheOldFile)
{
    testsupport::SandboxDir dir;
    const std::string old = "[A]\nk=1\n";
    dir.Write("config.ini", old);
    IniFile ini(dir.File("config.ini"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it makes
    // the write fail with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 4096 bytes is far below the 64 KiB value, so the write must fail part-way.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = ini.WriteString("A", "big", std::string(64 * 1024, 'x'));
    // The limit and the handler are restored before the file is inspected, so the checks and later
    // tests run without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_EQ(dir.Read("config.ini"), old);
    int files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    // Exactly one entry must remain in the sandbox: the old file, with no temporary copy beside
    // it.
    EXPECT_EQ(files, 1);
}

TEST(IniFile, FileModeSurvivesARewrite)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[A]\nk=1\n");
    ::chmod(dir.File("config.ini").c_str(), 0640);
    ASSERT_TRUE(IniFile(dir.File("config.ini")).WriteString("A", "k", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFile, ConcurrentWritersOfDifferentKeysLoseNothing)
{
    testsupport::SandboxDir dir;
    IniFile ini(dir.File("config.ini"));
    constexpr int kThreads = 4;
    constexpr int kKeys = 10;
    std::vector<std::thread> threads;
    // Four threads each write ten keys into their own section of one file, which starts missing.
    // If writes lost each other's changes, some of the 40 values would be missing; for example, K3
    // of T2 must read 203.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ini, t] {
            for (int k = 0; k < kKeys; ++k)
                ini.WriteInt("T" + std::to_string(t), "K" + std::to_string(k), t * 100 + k);
        });
    }
    for (std::thread &th : threads)
        th.join();
    IniDocument doc = ini.Read();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(doc.GetInt("T" + std::to_string(t), "K" + std::to_string(k), -1), t * 100 + k);
    }
}

} // namespace

namespace {

// A failed write names the file and the system's reason once, in the operation log, in
// the operator's language; the same failure again says nothing until a write succeeds.
TEST(IniFile, FailedWriteIsReportedOnceUntilAWriteSucceeds)
{
    testsupport::SandboxDir dir;
    testsupport::RecordingLogSink log;
    // The settings subdirectory does not exist, so each write fails with ENOENT.
    const std::string path = dir.File("settings/config.ini");
    IniFile ini(path);
    ini.SetLog(&log);

    SetUiLanguage(Language::English);
    EXPECT_FALSE(ini.WriteString("A", "k", "1"));
    EXPECT_FALSE(ini.WriteString("A", "k", "2"));
    // Two failures in a row produce a single highlighted line.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.LogText(), "Cannot save the settings to " + path + ": No such file or directory\r\n");
    EXPECT_TRUE(log.Lines()[0].highlight);

    std::filesystem::create_directory(dir.Path() / "settings");
    // This success clears the reported state, so the next failure is logged again, now in Chinese
    // with a full-width colon.
    EXPECT_TRUE(ini.WriteString("A", "k", "3"));
    std::filesystem::remove_all(dir.Path() / "settings");
    SetUiLanguage(Language::Chinese);
    EXPECT_FALSE(ini.WriteString("A", "k", "4"));
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1].text, "无法保存设置到 " + path + "：No such file or directory\r\n");
}

// As with the Windows profile functions, a settings file without write permission is not
// replaced, even where the directory would allow it (and for root).
TEST(IniFile, FileWithoutWritePermissionIsRefused)
{
    testsupport::SandboxDir dir;
    testsupport::RecordingLogSink log;
    dir.Write("config.ini", "[A]\nk=1\n");
    ::chmod(dir.File("config.ini").c_str(), 0444);
    IniFile ini(dir.File("config.ini"));
    ini.SetLog(&log);
    EXPECT_FALSE(ini.WriteString("A", "k", "2"));
    EXPECT_EQ(dir.Read("config.ini"), "[A]\nk=1\n");
    // The report carries both the file's path and the Permission denied reason.
    EXPECT_NE(log.LogText().find(dir.File("config.ini")), std::string::npos);
    EXPECT_NE(log.LogText().find("Permission denied"), std::string::npos);
}

TEST(IniFile, ReadOnlyDirectoryIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "directory permissions do not bind root";
    testsupport::SandboxDir dir;
    testsupport::RecordingLogSink log;
    dir.Write("config.ini", "[A]\nk=1\n");
    ::chmod(dir.Path().c_str(), 0555);
    IniFile ini(dir.File("config.ini"));
    ini.SetLog(&log);
    bool written = ini.WriteString("A", "k", "2");
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_FALSE(written);
    EXPECT_EQ(dir.Read("config.ini"), "[A]\nk=1\n");
    EXPECT_NE(log.LogText().find("Permission denied"), std::string::npos);
}

// A batch writes every key it can; each key it cannot write is named in the log and
// keeps its old value.
TEST(IniFile, RefusedKeysAreReportedAndTheRestIsWritten)
{
    testsupport::SandboxDir dir;
    testsupport::RecordingLogSink log;
    dir.Write("config.ini", "[COMMON]\r\nMAILS=old@farm.test;\r\nTIMEOUT=100\r\n");
    IniFile ini(dir.File("config.ini"));
    ini.SetLog(&log);
    SetUiLanguage(Language::English);
    const std::vector<IniEntry> entries = {{"COMMON", "TIMEOUT", "300"},
                                           {"COMMON", "MAILS", "ops😀@farm.test;"},
                                           {"COMMON", "EXECSYSCMD", "uptime\nreboot"},
                                           {"COMMON", "HIGHTEMP", "85"}};
    // TIMEOUT is replaced in place and HIGHTEMP appended with the file's CRLF. MAILS keeps its old
    // value, because in this all-ASCII file the emoji is refused as NotInEncoding. EXECSYSCMD is
    // refused because its value spans two lines.
    IniWriteResult result = ini.WriteStrings(entries);
    // Refused keys are listed in entry order and do not count as an error.
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.refused.size(), 2u);
    EXPECT_EQ(result.refused[0].key, "MAILS");
    EXPECT_EQ(result.refused[0].reason, IniRefusal::NotInEncoding);
    EXPECT_EQ(result.refused[1].reason, IniRefusal::NotOneLine);
    EXPECT_EQ(dir.Read("config.ini"), "[COMMON]\r\nMAILS=old@farm.test;\r\nTIMEOUT=300\r\nHIGHTEMP=85\r\n");
    EXPECT_EQ(
        log.LogText(),
        "The setting MAILS was not saved: the settings file cannot hold one of its characters\r\n"
        "The setting EXECSYSCMD was not saved: it cannot be written as one line of the settings file\r\n");

    log.Clear();
    SetUiLanguage(Language::Chinese);
    // A single WriteString with a refused value returns false and logs the same message in the
    // current language.
    EXPECT_FALSE(ini.WriteString("COMMON", "MAILS", "😀"));
    EXPECT_EQ(log.LogText(), "设置项 MAILS 未保存：设置文件无法保存其中的某个字符\r\n");
}

} // namespace
