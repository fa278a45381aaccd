/*
 * Checks how device-list rows are written out: the coded hashrate cell, the per-column clean-up in
 * ExportCells, and the Chinese header with its GBK round trip.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "core/TextCodec.h"
#include "factory/DataExport.h"

namespace {

TEST(ExportCellsTest, HashrateCodes)
{
    const std::vector<std::pair<const char *, const char *>> rows = {
        {"14.7", "1475"},     {"150.2", "0156"}, {"100", "10005"},   {"100.001", "0106"}, {"0.099", "0005"},
        {"", "0005"},         {"abc", "0005"},   {"14700", "14706"}, {"2.3", "0235"},     {"-5", "-505"},
        {"1e300", "2147486"}, {"nan", "0005"},   {"0.1", "0015"},
    };
    // Empty, non-numeric and NaN cells give the same code as 0.099, and 1e300 still gives a finite
    // code.
    for (const auto &[cell, coded] : rows) {
        SCOPED_TRACE(cell);
        EXPECT_EQ(ExportHashrate(cell), coded);
    }
}

TEST(ExportCellsTest, CellTransformations)
{
    std::vector<std::string> row(kColumnCount);
    row[Col::No] = "\r\n3\n";
    row[Col::MacAddr] = "AA:BB:CC:DD:EE:FF";
    row[Col::QRInfo] = "QR123 x";
    row[Col::DevType] = "QR-W1Y1";
    row[Col::MachineName] = "rack\x1b[2J 1\tA";
    row[Col::Hashrate] = "14.7";
    std::vector<std::string> cells = ExportCells(row);
    ASSERT_EQ(cells.size(), static_cast<size_t>(kColumnCount));
    // No. loses its line breaks, MAC and QR cells gain a leading apostrophe, control characters
    // are removed from the machine name, and Hashrate takes its coded form.
    EXPECT_EQ(cells[Col::No], "3");
    EXPECT_EQ(cells[Col::MacAddr], "'AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(cells[Col::QRInfo], "'QR123 x");
    // Some model names are rewritten on export: QR-W1Y1 becomes QR-E1 and VT-Y1 becomes VT-G1,
    // while QR-J3 stays as it is.
    EXPECT_EQ(cells[Col::DevType], "QR-E1");
    EXPECT_EQ(cells[Col::MachineName].find('\x1b'), std::string::npos);
    EXPECT_EQ(cells[Col::MachineName].find('\t'), std::string::npos);
    EXPECT_EQ(cells[Col::Hashrate], "1475");
    EXPECT_EQ(cells[Col::Voltage], "");

    row[Col::DevType] = "VT-Y1";
    EXPECT_EQ(ExportCells(row)[Col::DevType], "VT-G1");
    row[Col::DevType] = "QR-J3";
    EXPECT_EQ(ExportCells(row)[Col::DevType], "QR-J3");
    // Unset cells export empty, and a short row is padded to kColumnCount cells.
    EXPECT_EQ(ExportCells({}).size(), static_cast<size_t>(kColumnCount)); // a short row
}

TEST(ExportCellsTest, HeaderIsChineseGbk)
{
    std::string header = ExportHeaderLine();
    EXPECT_EQ(header.rfind("序号,IP地址,版本,老化状态,", 0), 0u);
    EXPECT_NE(header.find(",二维码信息,电源,完成时间,错误码,电压,出错芯片,功耗,SN,"), std::string::npos);
    // The header is UTF-8. ToGbkLossy converts it, GbkToUtf8 restores it exactly, and characters
    // GBK cannot hold become "?".
    std::string gbk = ToGbkLossy(header);
    EXPECT_EQ(gbk.substr(0, 4), "\xD0\xF2\xBA\xC5"); // 序号
    EXPECT_EQ(GbkToUtf8(gbk), header);
    EXPECT_EQ(ToGbkLossy("a\xF0\x9F\x98\x80"
                         "b"),
              "a?b"); // GBK has no emoji
}

} // namespace
