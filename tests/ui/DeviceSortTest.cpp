#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "ui/DeviceSort.h"

namespace {

struct CompareRow {
    int column;
    const char *a;
    const char *b;
    int expected; // sign of the ascending comparison
};

int SignOf(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

TEST(DeviceSort, ComparisonTablePerColumn)
{
    static const CompareRow rows[] = {
        {Col::IPAddr, "10.0.0.9", "10.0.0.10", -1},
        {Col::IPAddr, "10.0.1.1", "10.0.0.255", 1},
        {Col::IPAddr, "junk", "0.0.0.1", -1},
        {Col::No, "9", "10", -1},
        {Col::Hashrate, "12.3", "12.9", 0},
        {Col::Hashrate, "12.9", "13.1", -1},
        {Col::Hashrate, "nan", "1", -1},
        {Col::RunningTime, "9h", "10h", -1},
        {Col::RunningTime, "ABC", "abd", -1},
        {Col::State, "99", "100", -1},
        {Col::State, "12", "13", -1},
        {Col::PLL, "500 500", "999", 1},
        {Col::Version, "abc", "ABD", -1},
        {Col::MachineName, "B", "a", 1},
    };
    for (const CompareRow &row : rows)
        EXPECT_EQ(SignOf(CompareCells(row.column, row.a, row.b)), row.expected)
            << "column " << row.column << ": " << row.a << " vs " << row.b;
}

// Text columns order as the operators' GBK texts do: Chinese by its GBK code (pinyin
// order for common characters), after ASCII, ASCII letters without case. UTF-8 byte order
// would give the reverse for the three aging states and put 张 before 李.
TEST(DeviceSort, TextColumnsFollowGbkOrderWithAsciiCaseFolded)
{
    const auto ascending = [](int column, std::vector<std::string> texts) {
        DeviceList list;
        for (const std::string &text : texts) {
            std::vector<std::string> cells(kColumnCount);
            cells[column] = text;
            list.AppendRow(cells);
        }
        std::vector<std::string> sorted;
        for (int index : SortedRowOrder(list, column, false))
            sorted.push_back(list.GetCell(index, column));
        return sorted;
    };
    EXPECT_EQ(ascending(Col::AgingStat, {"老化中", "老化失败", "老化成功"}),
              (std::vector<std::string>{"老化成功", "老化失败", "老化中"}));
    EXPECT_EQ(ascending(Col::MachineName, {"张三", "rack-B", "李四", "Rack-a", "未知型号", "2号"}),
              (std::vector<std::string>{"2号", "Rack-a", "rack-B", "李四", "未知型号", "张三"}));
    EXPECT_EQ(ascending(Col::ErrorCode, {"40 算力异常 ", "40 Hashrate Abnormal ", "0 "}),
              (std::vector<std::string>{"0 ", "40 Hashrate Abnormal ", "40 算力异常 "}));

    static const CompareRow rows[] = {
        {Col::MachineName, "ABC", "abc", 0},
        // Only ASCII characters fold: these two differ only in a GBK trail byte that
        // happens to be 'A' (0x81 0x41) or 'a' (0x81 0x61).
        {Col::MachineName, "丄", "乤", -1},
        // A character GBK cannot hold sorts after the GBK ones, consistently.
        {Col::MachineName, "😀", "齐", 1},
        {Col::MachineName, "😀", "😀", 0},
        // Length counts GBK bytes: two Chinese characters (4 bytes) are shorter than 5 letters.
        {Col::RunningTime, "老化", "5H10M", -1},
        {Col::State, "正常", "Alive", -1},
    };
    for (const CompareRow &row : rows)
        EXPECT_EQ(SignOf(CompareCells(row.column, row.a, row.b)), row.expected)
            << "column " << row.column << ": " << row.a << " vs " << row.b;
}

void Fill(DeviceList &list, const std::vector<std::pair<std::string, std::string>> &ipAndHash)
{
    for (const auto &[ip, hash] : ipAndHash) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = ip;
        cells[Col::Hashrate] = hash;
        list.AppendRow(cells);
    }
}

std::vector<std::string> IpsInOrder(const DeviceList &list, const std::vector<int> &order)
{
    std::vector<std::string> ips;
    for (int index : order)
        ips.push_back(list.GetCell(index, Col::IPAddr));
    return ips;
}

TEST(DeviceSort, NumericAddressOrderBothWays)
{
    DeviceList list;
    Fill(list, {{"10.0.0.10", ""}, {"10.0.0.9", ""}, {"10.0.0.100", ""}});
    EXPECT_EQ(IpsInOrder(list, SortedRowOrder(list, Col::IPAddr, false)),
              (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.0.0.100"}));
    EXPECT_EQ(IpsInOrder(list, SortedRowOrder(list, Col::IPAddr, true)),
              (std::vector<std::string>{"10.0.0.100", "10.0.0.10", "10.0.0.9"}));
}

TEST(DeviceSort, HashRatesUnderOneApartKeepTheirOrderInBothDirections)
{
    DeviceList list;
    Fill(list, {{"a", "12.9"}, {"b", "20"}, {"c", "12.3"}, {"d", "12.5"}});
    EXPECT_EQ(IpsInOrder(list, SortedRowOrder(list, Col::Hashrate, false)),
              (std::vector<std::string>{"a", "c", "d", "b"}));
    EXPECT_EQ(IpsInOrder(list, SortedRowOrder(list, Col::Hashrate, true)),
              (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST(DeviceSort, DirectionFlagStartsDescendingAndFlipsPerColumn)
{
    SortDirections directions;
    EXPECT_TRUE(directions.TakeDescending(Col::IPAddr));
    EXPECT_TRUE(directions.TakeDescending(Col::Hashrate));
    EXPECT_FALSE(directions.TakeDescending(Col::IPAddr));
    EXPECT_TRUE(directions.TakeDescending(Col::IPAddr));
    EXPECT_EQ(directions.LastColumn(), Col::IPAddr);
    EXPECT_TRUE(directions.TakeDescending(-1)); // out of range: no crash, no flip
}

} // namespace
