/*
 * Checks the naming helpers. FormatDeviceName builds device names. NameSetList collects named
 * devices and warns when a new one repeats the previous row's IP, MAC or position number. CsvBytes
 * renders the list as GBK text, and WriteNameSetCsv and NameSetFileName store it. Each comparison
 * case starts from a fresh list, so only one earlier row exists.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/TextCodec.h"
#include "operations/Naming.h"
#include "support/TestSupport.h"

namespace {

TEST(NamingTest, NameIsLowerCaseTypeXAndFiveDigitIndex)
{
    struct Row {
        const char *type;
        int index;
        const char *name;
    };
    // The type is lower-cased and joined to the index by "x", and the index is zero-padded to five
    // digits. A sixth digit is kept rather than cut, as 100000 giving "qr4d+x100000" shows. Only
    // the ASCII letter in "机型A" changes case.
    const Row rows[] = {
        {"QR4D+", 7, "qr4d+x00007"},       {"QR4D+", 1, "qr4d+x00001"}, {"QR4D+", 99999, "qr4d+x99999"},
        {"QR4D+", 100000, "qr4d+x100000"}, {"", 12, "x00012"},          {"机型A", 3, "机型ax00003"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FormatDeviceName(row.type, row.index), row.name) << row.type << " " << row.index;
}

TEST(NamingTest, EachNewRowIsComparedWithThePreviousOne)
{
    const std::string sameIp = "当前设备和上次配置设备IP相同，请确认";
    const std::string sameMac = "当前设备和上次配置设备MAC相同，请确认";
    const std::string samePosition = "当前设备和上次配置设备位置号相同，请确认";
    struct Row {
        NamedDevice previous;
        NamedDevice current;
        std::string warning;
    };
    // Checks run IP, then MAC, then position number, and the last one that matches gives the
    // warning. Identical rows give the position warning, and the same IP and MAC with positions 7
    // and 8 give the MAC one. Case is ignored for IP and MAC ("Rack-1" against "rack-1"), and the
    // upper-case X in "t2X00007" still marks a position number.
    const Row rows[] = {
        {{"10.0.0.1", "AA", "qr4d+x00001"}, {"10.0.0.2", "BB", "qr4d+x00002"}, ""},
        {{"Rack-1", "AA", "qr4d+x00001"}, {"rack-1", "BB", "qr4d+x00002"}, sameIp},
        {{"10.0.0.1", "aa", "qr4d+x00001"}, {"10.0.0.2", "AA", "qr4d+x00002"}, sameMac},
        // Another type, same position number.
        {{"10.0.0.1", "AA", "qr4d+x00007"}, {"10.0.0.2", "BB", "t2X00007"}, samePosition},
        // The last hit wins.
        {{"10.0.0.1", "AA", "qr4d+x00007"}, {"10.0.0.1", "AA", "qr4d+x00007"}, samePosition},
        {{"10.0.0.1", "AA", "qr4d+x00007"}, {"10.0.0.1", "AA", "qr4d+x00008"}, sameMac},
        // Without an x on both sides there is no position number to compare.
        {{"10.0.0.1", "AA", "rack7"}, {"10.0.0.2", "BB", "rack7"}, ""},
        {{"10.0.0.1", "AA", "x"}, {"10.0.0.2", "BB", "qr4dx"}, samePosition},
    };
    for (const Row &row : rows) {
        NameSetList list;
        // A fresh list has no previous row, so its first Add has nothing to compare with.
        EXPECT_EQ(list.Add(row.previous), "");
        EXPECT_EQ(list.Add(row.current), row.warning) << row.previous.name << " / " << row.current.name;
    }
}

TEST(NamingTest, CsvIsGbkWithHeaderAndUnquotedCells)
{
    // Even an empty list yields the header line.
    NameSetList list;
    EXPECT_EQ(GbkToUtf8(list.CsvBytes()), "序号,IP地址,Mac地址,设备标识\n");
    list.Add({"127.61.0.1", "A1B2C3D4E5F6", "qr4d+x00001"});
    list.Add({"机架 3, 层 2", "A1B2C3D4E5F7", "qr4d+x00002"});
    list.Add({"odd \xF0\x9F\x98\x80 label", "A1B2C3D4E5F8", "qr4d+x00003"}); // no emoji in GBK
    // The comma inside "机架 3, 层 2" comes out as a semicolon and the emoji as "?", so no cell needs
    // quoting.
    const std::string bytes = list.CsvBytes();
    EXPECT_EQ(bytes.substr(0, 9), "\xD0\xF2\xBA\xC5,IP\xB5\xD8"); // 序号,IP地 in GBK
    EXPECT_EQ(GbkToUtf8(bytes), "序号,IP地址,Mac地址,设备标识\n"
                                "1,127.61.0.1,A1B2C3D4E5F6,qr4d+x00001\n"
                                "2,机架 3; 层 2,A1B2C3D4E5F7,qr4d+x00002\n"
                                "3,odd ? label,A1B2C3D4E5F8,qr4d+x00003\n");

    testsupport::SandboxDir dir;
    const std::string path = dir.File("NameSet.csv");
    // The old file is longer than the new content, so matching the bytes exactly shows the write
    // replaces the whole file rather than overwriting its start.
    dir.Write("NameSet.csv", "old content that is longer than the new one ...........................");
    ASSERT_TRUE(WriteNameSetCsv(path, list));
    EXPECT_EQ(dir.Read("NameSet.csv"), bytes);
    // A path inside a directory that does not exist makes the write report failure.
    EXPECT_FALSE(WriteNameSetCsv(dir.File("missing/NameSet.csv"), list));
}

TEST(NamingTest, TimeStampedFileName)
{
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so tm_mon 0 appears as "01"; every part of
    // the time is zero-padded to two digits.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    EXPECT_EQ(NameSetFileName(local), "NameSet20260105_070809.csv");
}

} // namespace
