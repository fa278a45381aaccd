#include "ui/DeviceSort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/TextCodec.h"

namespace {

int Sign(long long value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// atoi semantics without its undefined behaviour on overflow: leading blanks, a sign,
// then digits; anything else stops the number.
long long LeadingInteger(std::string_view text)
{
    std::string copy(text);
    return std::strtoll(copy.c_str(), nullptr, 10);
}

// An address that does not parse counts as 0, so junk sorts before every real address.
uint32_t Ipv4Number(std::string_view text)
{
    uint32_t result = 0;
    int parts = 0;
    size_t pos = 0;
    while (parts < 4) {
        size_t end = text.find('.', pos);
        std::string_view part =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return 0;
        const int value = std::atoi(std::string(part).c_str());
        if (value > 255)
            return 0;
        result = (result << 8) | static_cast<uint32_t>(value);
        ++parts;
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return parts == 4 ? result : 0;
}

long long PllSum(std::string_view text)
{
    long long sum = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string_view::npos)
            end = text.size();
        sum += LeadingInteger(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return sum;
}

int CompareLengthFirst(std::string_view a, std::string_view b)
{
    return Sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

// Hash rates less than a unit apart are meant to count as equal. A plain "difference
// below 1" is not transitive (12.3 = 12.9 = 13.5 but 12.3 < 13.5), which a sort cannot
// work with, so whole units are compared: 12.3 and 12.9 are equal, 12.9 and 13.1 are not.
int CompareHashRate(std::string_view a, std::string_view b)
{
    const double fa = std::floor(ParseAtof(a));
    const double fb = std::floor(ParseAtof(b));
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

// Text columns compare in the operators' encoding, GBK, case-folded; their length
// rules count GBK bytes as well.
bool IsTextColumn(int column)
{
    return column != Col::No && column != Col::IPAddr && column != Col::Hashrate && column != Col::PLL;
}

std::string SortKey(int column, std::string_view text)
{
    return IsTextColumn(column) ? GbkSortKey(text) : std::string(text);
}

int CompareText(std::string_view a, std::string_view b)
{
    // Unsigned byte order, as GBK's lead bytes need.
    return Sign(a.compare(b));
}

// The ascending comparison of two sort keys of a column.
int CompareKeys(int column, std::string_view a, std::string_view b)
{
    switch (column) {
    case Col::No:
        return Sign(LeadingInteger(a) - LeadingInteger(b));
    case Col::IPAddr: {
        const uint32_t ia = Ipv4Number(a), ib = Ipv4Number(b);
        return ia < ib ? -1 : (ia > ib ? 1 : 0);
    }
    case Col::RunningTime:
        if (int byLength = CompareLengthFirst(a, b))
            return byLength;
        return CompareText(a, b);
    case Col::State:
        if (int byLength = CompareLengthFirst(a, b))
            return byLength;
        return Sign(LeadingInteger(a) - LeadingInteger(b));
    case Col::Hashrate:
        return CompareHashRate(a, b);
    case Col::PLL:
        return Sign(PllSum(a) - PllSum(b));
    default:
        return CompareText(a, b);
    }
}

} // namespace

int CompareCells(int column, std::string_view a, std::string_view b)
{
    return CompareKeys(column, SortKey(column, a), SortKey(column, b));
}

std::vector<int> SortedRowOrder(const DeviceList &list, int column, bool descending)
{
    const int rows = list.RowCount();
    std::vector<std::string> keys(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        keys[static_cast<size_t>(i)] = SortKey(column, list.GetCell(i, column));
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const int c = CompareKeys(column, keys[static_cast<size_t>(x)], keys[static_cast<size_t>(y)]);
        return descending ? c > 0 : c < 0;
    });
    return order;
}

SortDirections::SortDirections() : m_descending(kColumnCount, true) {}

bool SortDirections::TakeDescending(int column)
{
    if (column < 0 || column >= kColumnCount)
        return true;
    const bool descending = m_descending[static_cast<size_t>(column)];
    m_descending[static_cast<size_t>(column)] = !descending;
    m_lastColumn = column;
    return descending;
}
