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
