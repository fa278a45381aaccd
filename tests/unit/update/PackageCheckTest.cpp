/*
 * Checks the checks applied to an update package and to the listener's package requests: the name
 * code that MakeNameCode derives from the MD5 of a package name, CheckUpdateFileName's result
 * codes and the hash name it reports, the packing of dotted versions by GetVersionNumber,
 * PackageBaseName, and the field rules of ParsePackageRequest.
 */
#include <gtest/gtest.h>

#include "listener/PackageRequest.h"
#include "update/Md5.h"
#include "update/PackageCheck.h"

namespace {

TEST(PackageCheck, NameCodeOfTheDigest)
{
    // The digest is pinned separately, so a failure can be placed either in the MD5 step or in the
    // 12-character code derived from it.
    EXPECT_EQ(MD5::Hex(MD5::Of("abc.tar.gz")), "d421b9aa27f837dbbc67b8efe476ebf0");
    EXPECT_EQ(MakeNameCode("abc.tar.gz"), "dbebe4378801");
}

TEST(PackageCheck, FileNameRules)
{
    const std::string hyphenated = "my-fw-1.2-" + MakeNameCode("my-fw-1.2.tar.gz") + ".tar.gz";
    struct Row {
        std::string path;
        int result;
        const char *hashName; // nullptr: not set
    };
    // The name is taken after the last "/" or "\\", and the hyphen must sit 20 characters from the
    // end (1 + 12-character code + ".tar.gz"). The code is compared case-insensitively. -1 leaves
    // hashName untouched, while -2 and 0 set it to the text before the hyphen plus ".tar.gz".
    const Row rows[] = {
        {"C:\\fw\\abc-dbebe4378801.tar.gz", 0, "abc.tar.gz"},
        {"C:\\fw\\abc-DBEBE4378801.tar.gz", 0, "abc.tar.gz"},
        {"C:\\fw\\abc-dbebe4378802.tar.gz", -1, nullptr}, // key 02 is not in the table
        {"C:\\fw\\abd-dbebe4378801.tar.gz", -2, "abd.tar.gz"},
        {"C:\\fw\\abc-dbebe4378801.tar.xz", 0, "abc.tar.gz"}, // the extension is not compared
        {"/srv/fw/abc-dbebe4378801.tar.gz", 0, "abc.tar.gz"}, // "/" ends the directory too
        {"/srv/a\\b/abc-dbebe4378801.tar.gz", 0, "abc.tar.gz"},
        {"abc-dbebe4378801.tar.gz", 0, "abc.tar.gz"},
        {"/x/" + hyphenated, 0, "my-fw-1.2.tar.gz"},
        {"x/abcdbebe4378801.tar.gz", -1, nullptr},               // no hyphen 20th from the end
        {std::string(20, 'a'), -1, nullptr},                     // 20 characters: refused at once
        {"12345678-dbebe4378801.tar.gz", -2, "12345678.tar.gz"}, // layout right, code wrong
        {"-dbebe4378801.tar.gz\xff", -1, nullptr},
    };
    for (const Row &row : rows) {
        // Pre-set, so a call that must not write the out parameter can be told apart from one that
        // writes an empty name.
        std::string hashName = "unset";
        EXPECT_EQ(CheckUpdateFileName(row.path, &hashName), row.result) << row.path;
        EXPECT_EQ(hashName, row.hashName ? row.hashName : "unset") << row.path;
    }
}

TEST(PackageCheck, VersionNumbers)
{
    const std::pair<const char *, int32_t> rows[] = {
        {"1.2.3", 10203}, {"fw_2.0.15", 20015}, {"3", 3},   {"V1", 1},         {"fw_1", 1},          {"", 0},
        {"1..2", 10002},  {"1.2.", 10200},      {"x.y", 0}, {"2.1a.3", 20103}, {"1.2.3.4", 1020304},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(GetVersionNumber(text), expected) << text;
    // Very long texts wrap instead of overflowing.
    (void)GetVersionNumber(std::string(5000, '9') + ".99999999999.9.9.9.9.9.9");
    EXPECT_EQ(PackageBaseName("fw_2.0.15.tar.gz"), "fw_2.0.15");
}

TEST(PackageRequestLine, Table)
{
    struct Row {
        std::string line;
        bool accepted;
        uint8_t command;
        uint64_t offset;
    };
    // Empty fields between colons are skipped, and the first field must be 1. The command keeps
    // its low byte (352 is 0x160, giving 0x60 = 96) and must then be 96 or 98. The offset is hex
    // with an optional 0x, required after 96 but not after 98.
    const Row rows[] = {
        {"1:1a2b:miner:96:0", true, 96, 0},
        {"1:1:miner:96:10000", true, 96, 0x10000},
        {"1:1:miner:96:0x10\r\n", true, 96, 0x10},
        {":::1::1:miner:::96:ff", true, 96, 0xff},
        {"1:1:miner:352:0", true, 96, 0}, // only the low 8 bits of the command count
        {"1:1:miner:98", true, 98, 0},
        {"1:1:miner:96:ffffffffffffffff", true, 96, UINT64_MAX},
        {"1:1:miner:96:1ffffffffffffffff", false, 0, 0}, // beyond 64 bits
        {"2:1:miner:96:0", false, 0, 0},
        {"1:1:miner:97:0", false, 0, 0},
        {"1:1:miner:96", false, 0, 0},
        {"1:1:miner", false, 0, 0},
        {"", false, 0, 0},
        {":::::", false, 0, 0},
        {"no separators at all", false, 0, 0},
        {std::string("1:1:mi\0ner:96:0", 15), false, 0, 0},  // the text ends at the NUL
        {std::string(300, ':') + "1:1:m:96:0", false, 0, 0}, // only the first 259 bytes count
    };
    for (const Row &row : rows) {
        PackageRequest request;
        const bool accepted =
            ParsePackageRequest(reinterpret_cast<const uint8_t *>(row.line.data()), row.line.size(), request);
        EXPECT_EQ(accepted, row.accepted) << row.line;
        // Fields are compared only when both sides accept, so a wrong acceptance is reported once
        // above and not again as field mismatches.
        if (accepted && row.accepted) {
            EXPECT_EQ(request.command, row.command) << row.line;
            EXPECT_EQ(request.offset, row.offset) << row.line;
        }
    }
    PackageRequest request;
    const std::string longName = "1:1:" + std::string(100, 'n') + ":96:0";
    ASSERT_TRUE(
        ParsePackageRequest(reinterpret_cast<const uint8_t *>(longName.data()), longName.size(), request));
    // The sender name is cut to 31 characters.
    EXPECT_EQ(request.sender.size(), 31u);
    EXPECT_EQ(request.packetNumber, 1u);
    EXPECT_FALSE(ParsePackageRequest(nullptr, 0, request));
}

} // namespace
