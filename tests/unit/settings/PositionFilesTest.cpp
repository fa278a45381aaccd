/*
 * Tests parsing of the switch-port text file and the all-devices CSV, their loading from GBK
 * files, and AppSettings loading both files from beside the INI. The parsers take decoded text and
 * skip lines they cannot use. The loaders return false and leave the caller's vector as it was
 * when the path cannot be read as a file.
 */
#include <gtest/gtest.h>

#include "core/PositionFiles.h"
#include "core/SettingsStore.h"
#include "support/TestSupport.h"

// At global scope, next to the type, so that std::vector's comparison finds it.
static bool operator==(const SwitchPortEntry &a, const SwitchPortEntry &b)
{
    return a.switchAddress == b.switchAddress && a.port == b.port && a.position == b.position &&
           a.learnedMac == b.learnedMac;
}

namespace {

TEST(PositionFiles, SwitchFileLines)
{
    const std::string text = "  1:early  \r\n"
                             "switch:10.0.0.2\r\n"
                             "1:rack1\r\n"
                             "no colon here\r\n"
                             "\r\n"
                             "  2:rack2:extra  \r\n"
                             "switch\r\n"
                             "3:rack3\n"
                             "core switch:10.0.0.3:x\n"
                             ":\n";
    // Ten lines give five entries. The blank line and lines without a colon give none, values are
    // trimmed, and a third field is dropped. A port line before any switch line has an empty
    // address, and both LF and CRLF end lines.
    std::vector<SwitchPortEntry> expected = {
        {"", "1", "early", ""},         {"10.0.0.2", "1", "rack1", ""}, {"10.0.0.2", "2", "rack2", ""},
        {"10.0.0.2", "3", "rack3", ""}, {"10.0.0.3", "", "", ""},
    };
    EXPECT_EQ(ParseSwitchText(text), expected);
}

TEST(PositionFiles, AllDevicesLines)
{
    const std::string text = "IP,Addr,c3,c4,c5,MAC,Name\r\n"
                             "1,10.0.0.5,a,b,c\r\n"
                             "2,10.0.0.6,a,b,c,AA:BB,\r\n"
                             "3,10.0.0.7,a,b,c,CC:DD,机位7,more\r\n"
                             "ab\r\n"
                             "no-comma-line\r\n"
                             ",,\n"
                             ",,,\n"
                             "4,10.0.0.8";
    std::vector<PositionEntry> entries = ParseAllDevicesText(text);
    // The header row is no entry. Of ab, no-comma-line, ,, and ,,, only one yields an entry, the
    // one with an empty address, and the last line counts without a line end. Missing MAC and name
    // columns read as empty.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].ip, "10.0.0.5");
    EXPECT_EQ(entries[0].mac, "");
    EXPECT_EQ(entries[0].name, "");
    EXPECT_EQ(entries[1].mac, "AA:BB");
    EXPECT_EQ(entries[1].name, "");
    EXPECT_EQ(entries[2].name, "机位7");
    EXPECT_EQ(entries[2].state, 1);
    EXPECT_EQ(entries[3].ip, "");
    EXPECT_EQ(entries[4].ip, "10.0.0.8");
}

TEST(PositionFiles, FilesReadAsGbkAndUnreadableLeavesTable)
{
    testsupport::SandboxDir dir;
    dir.Write("devs.csv", "h\n1,10.0.0.9,a,b,c,MAC,\xBB\xFA\xCE\xBB\n"); // "机位" in GBK
    std::vector<PositionEntry> positions;
    ASSERT_TRUE(LoadAllDevicesFile(dir.File("devs.csv"), positions));
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].name, "机位");

    std::vector<SwitchPortEntry> ports = {{"keep", "1", "x", ""}};
    // A missing file returns false and leaves the existing entry in place; so does a directory
    // passed as the CSV path.
    EXPECT_FALSE(LoadSwitchFile(dir.File("missing.txt"), ports));
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_FALSE(LoadAllDevicesFile(dir.Path().string(), positions));
    EXPECT_EQ(positions.size(), 1u);
}

TEST(PositionFiles, JunkAndHugeLinesStillYieldTheGoodEntries)
{
    // The length 12 is given because the literal starts with a NUL.
    std::string junk("\x00\xFF\xFE\x80switch\x01:\xC0", 12);
    std::string text = junk + "\n" + std::string(10 * 1024 * 1024, 'q') + "\nswitch:10.0.0.4\n7:rack7\n";
    // The raw bytes go through DecodeFileText before parsing.
    std::vector<SwitchPortEntry> entries = ParseSwitchText(DecodeFileText(text));
    ASSERT_FALSE(entries.empty());
    // Only the last entry is checked. Junk may yield entries of its own, but the good lines after
    // the junk and the 10 MiB line must still come through.
    EXPECT_EQ(entries.back().switchAddress, "10.0.0.4");
    EXPECT_EQ(entries.back().position, "rack7");
}

TEST(PositionFiles, AppSettingsLoadsBothFilesNextToTheIni)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\nSWITCHFILE=ports.txt\nTOOLTYPE=1\n");
    dir.Write("ports.txt", "switch:10.0.0.2\n1:rack1\n");
    dir.Write("whole_positions.csv", "h\n1,10.0.0.5,a,b,c\n");
    AppSettings app;
    // SWITCHFILE names ports.txt in the INI's directory. ALLDEVS is not set, so the default
    // whole_positions.csv is loaded from the same place.
    LoadAppSettings(app, dir.File("config.ini"));
    EXPECT_EQ(app.switchFile, "ports.txt");
    EXPECT_EQ(app.toolType, 1);
    ASSERT_EQ(app.switchPorts.size(), 1u);
    EXPECT_EQ(app.switchPorts[0].position, "rack1");
    ASSERT_EQ(app.positions.size(), 1u);
    EXPECT_EQ(app.positions[0].ip, "10.0.0.5");
}

} // namespace
