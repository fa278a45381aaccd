/*
 * Tests importing a comma-separated device list into a DeviceList. The first line is a header and
 * is skipped, lines with too few fields are skipped, fields map to columns in order, and fields
 * past the last column are dropped. A successful import replaces the old rows and clears their
 * colours. A read failure leaves the list untouched and reports an error containing the path. The
 * last test reads a huge line under an address-space limit to bound the memory both the list
 * import and LoadAllDevicesFile use.
 */
#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "core/ListImport.h"
#include "core/PositionFiles.h"
#include "core/UiLanguage.h"
#include "support/TestSupport.h"

namespace {

TEST(ListImport, HeaderSkippedShortLinesSkippedFieldsToColumns)
{
    testsupport::SandboxDir dir;
    std::string cells25;
    // Builds 27 fields, c0 to c26, more than there are columns.
    for (int i = 0; i < 27; ++i)
        cells25 += (i ? "," : "") + std::string("c") + std::to_string(i);
    // Four rows survive: "ab" and the blank line are too short, the LF-only line is accepted, and
    // the 27-field line is cut at the last column.
    dir.Write("list.csv", "No.,IPAddr,whatever\r\n"
                          "7,10.0.0.1,v1\r\n"
                          "ab\r\n"
                          "\r\n"
                          "1,10.0.0.5\n"
                          "9,,,x\r\n" +
                              cells25);
    DeviceList list;
    list.AppendRow({"old"});
    // This red colour on the old row must be gone after the import.
    list.SetCellColour(0, Col::No, Colours::Red);

    ImportResult result = ImportDeviceListFile(list, dir.File("list.csv"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.rows, 4);
    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.GetCell(0, Col::No), "7"); // "No." comes from the file, not renumbered
    EXPECT_EQ(list.GetCell(0, Col::Version), "v1");
    std::vector<std::string> two(kColumnCount);
    two[0] = "1";
    two[1] = "10.0.0.5";
    EXPECT_EQ(list.GetRow(1), two);
    EXPECT_EQ(list.GetCell(2, Col::AgingStat), "x");
    EXPECT_EQ(list.GetCell(3, Col::PowerConsumption), "c24"); // fields past the last column dropped
    EXPECT_EQ(list.GetCellStyle(0, Col::No).background, Colours::DefaultBackground);
}

TEST(ListImport, HeaderOnlyLeavesAnEmptyList)
{
    DeviceList list;
    list.AppendRow({"old"});
    // Header-only text yields zero rows yet still clears the existing row.
    EXPECT_EQ(ImportDeviceListText(list, "No.,IPAddr\n"), 0);
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_EQ(ImportDeviceListText(list, ""), 0);
}

TEST(ListImport, GbkFileIsDecoded)
{
    testsupport::SandboxDir dir;
    // "位置" in GBK as the machine name.
    dir.Write("gbk.csv", "h\n1,10.0.0.1,,,,,\xce\xbb\xd6\xc3\n");
    DeviceList list;
    ASSERT_TRUE(ImportDeviceListFile(list, dir.File("gbk.csv")).ok);
    EXPECT_EQ(list.GetCell(0, Col::MachineName), "位置");
}

TEST(ListImport, UnreadableFileChangesNothing)
{
    testsupport::SandboxDir dir;
    DeviceList list;
    list.AppendRow({"keep"});
    SetUiLanguage(Language::English);
    // A missing file and the directory itself both fail to read as a file.
    for (const std::string &path : {dir.File("missing.csv"), dir.Path().string()}) {
        ImportResult result = ImportDeviceListFile(list, path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_EQ(list.RowCount(), 1);
        EXPECT_EQ(list.GetCell(0, Col::No), "keep");
    }
    SetUiLanguage(Language::Chinese);
}

// A row of twenty million commas fills 25 empty cells: the list file and the all-devices
// file cost a few times their size to read, never a string per comma.
TEST(ListImport, ARowOfCommasCostsOnlyTheCellsItFills)
{
    if (!testsupport::kAddressSpaceLimitWorks)
        GTEST_SKIP() << "the sanitizer reserves the address space this test limits";
    testsupport::SandboxDir dir;
    const std::size_t commas = 20'000'000;
    dir.Write("list.csv", "No.,IPAddr\n1," + std::string(commas, ',') + "\n");
    // The limit is 5 bytes per comma plus 32 MiB: 100,000,000 + 33,554,432 = 133,554,432 bytes.
    // Codes 1 and 2 tell which read failed, and 0 means both passed.
    int code = testsupport::RunWithAddressSpaceLimit(5 * commas + (32 << 20), [&dir] {
        DeviceList list;
        ImportResult imported = ImportDeviceListFile(list, dir.File("list.csv"));
        if (!imported.ok || list.RowCount() != 1 || list.GetRow(0).size() != std::size_t(kColumnCount))
            return 1;
        std::vector<PositionEntry> positions;
        if (!LoadAllDevicesFile(dir.File("list.csv"), positions) || positions.size() != 1)
            return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

} // namespace
