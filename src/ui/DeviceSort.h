#pragma once

#include <string_view>
#include <vector>

class DeviceList;

// Ordering of the device list by one column. Pure functions: no Qt, no locks of their own.

// Ascending comparison of two cell texts of a column: negative when a sorts before b,
// positive when after, zero when they count as equal.
int CompareCells(int column, std::string_view a, std::string_view b);

// The row order that sorts the list by the column, stable, ascending or descending:
// order[i] is the current index of the row that goes to position i.
std::vector<int> SortedRowOrder(const DeviceList &list, int column, bool descending);

// One direction flag per column; the first sort of a column is descending, each sort
// flips the flag of that column only.
class SortDirections {
public:
    SortDirections();
    // The direction to use for this sort of the column; flips the column's flag.
    bool TakeDescending(int column);
    int LastColumn() const { return m_lastColumn; }

private:
    std::vector<bool> m_descending;
    int m_lastColumn = -1;
};
