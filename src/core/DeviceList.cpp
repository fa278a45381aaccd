/*
 * Holds the device table behind a private Impl: rows in one deque under one mutex, beside a map
 * from row id to position, cell backgrounds keyed by row position and column, and the counters
 * with their caption form. Each mutator locks, changes state, unlocks and only then calls Notify,
 * which walks the observers under the shared side of a separate reader-writer lock, so a callback
 * may read the list. Rows are reached by index, which ReorderRows and ClearRows change, or by
 * RowId, which Append draws from a counter that only grows.
 */
#include "core/DeviceList.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include "core/Reporting.h"
#include "core/ThreadSafety.h"
#include "core/UiLanguage.h"

namespace {

// A row's cells in column order, its id and its selection flag, which ReorderRows carries along
// with the row.
struct Row {
    std::array<std::string, kColumnCount> cells;
    RowId id = kNoRow;
    bool selected = false;
};

bool ValidColumn(int column)
{
    return column >= 0 && column < kColumnCount;
}

// Packs row and column into one key: the column takes the low 8 bits, room for every valid column,
// and the row the bits above. Row 3, column 5 gives 3 * 256 + 5 = 773; callers reject negative
// rows first.
uint64_t StyleKey(int row, int column)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 8) | static_cast<uint32_t>(column);
}

} // namespace

struct DeviceList::Impl {
    // One lock over rows, styles and counters: every access is short (a cell copy or a
    // row append), so a finer scheme would cost more than the contention it avoids.
    mutable Mutex mutex;
    // A deque grows without moving the rows already held: no doubling copy of a
    // 100,000-row list in the middle of a scan.
    std::deque<Row> rows GUARDED_BY(mutex);
    // Rows numbered since the last ResetRowNumber; ClearRows leaves it as it is.
    int rowNumber GUARDED_BY(mutex) = 0;
    // Starts at 1 so no row gets kNoRow, and ClearRows never resets it.
    RowId nextId GUARDED_BY(mutex) = 1;
    // Position of every row by id; rebuilt when rows move, extended when one is appended.
    std::unordered_map<RowId, size_t> positions GUARDED_BY(mutex);
    // Keyed by StyleKey of the row position, not the id; nothing here rekeys it when rows move.
    std::unordered_map<uint64_t, Rgb> backgrounds GUARDED_BY(mutex);
    DeviceCounters counters GUARDED_BY(mutex);
    // Each UpdateCounters sets this back to AfterEvaluation.
    CounterForm counterForm GUARDED_BY(mutex) = CounterForm::AfterEvaluation;

    // Callbacks run under the shared side so that SetObserver (exclusive) waits for the
    // ones in flight; the list lock is never held while an observer runs.
    SharedMutex observerMutex;
    // Notify's calling order; the SetObserver one is in here too. An observer added twice is
    // called twice per change.
    std::vector<IDeviceListObserver *> observers GUARDED_BY(observerMutex);
    // The one SetObserver placed.
    IDeviceListObserver *setObserver GUARDED_BY(observerMutex) = nullptr;

    bool ValidRow(int row) const REQUIRES(mutex) { return row >= 0 && row < static_cast<int>(rows.size()); }

    // The index is the old size, so with 4 rows the new one is row 4; earlier rows do not move, so
    // only the new position is recorded.
    int Append(Row row, RowId *id) REQUIRES(mutex)
    {
        row.id = nextId++;
        if (id)
            *id = row.id;
        size_t index = rows.size();
        positions.emplace(row.id, index);
        rows.push_back(std::move(row));
        return static_cast<int>(index);
    }
    int Find(RowId id) const REQUIRES(mutex)
    {
        auto it = positions.find(id);
        return it == positions.end() ? -1 : static_cast<int>(it->second);
    }
    void ReindexPositions() REQUIRES(mutex)
    {
        positions.clear();
        for (size_t i = 0; i < rows.size(); ++i)
            positions.emplace(rows[i].id, i);
    }
    // An invalid column gives an empty vector; for selectedOnly the count is unknown before the
    // walk, so nothing is reserved.
    std::vector<RowCell> Cells(int column, bool selectedOnly) const REQUIRES(mutex)
    {
        std::vector<RowCell> cells;
        if (!ValidColumn(column))
            return cells;
        cells.reserve(selectedOnly ? 0 : rows.size());
        for (const Row &row : rows) {
            if (!selectedOnly || row.selected)
                cells.push_back({row.id, row.cells[static_cast<size_t>(column)]});
        }
        return cells;
    }

    // Several threads may notify at once, since the shared side does not exclude itself.
    template <typename Call> void Notify(Call call) EXCLUDES(mutex)
    {
        ReaderLock lock(observerMutex);
        for (IDeviceListObserver *observer : observers)
            call(*observer);
    }
};

DeviceList::DeviceList() : m_impl(std::make_unique<Impl>()) {}

DeviceList::~DeviceList() = default;

void DeviceList::ResetRowNumber()
{
    MutexLock lock(m_impl->mutex);
    m_impl->rowNumber = 0;
}

namespace {

// Copies at most kColumnCount cells; missing ones stay empty, extra ones are dropped.
Row RowFromCells(const std::vector<std::string> &cells)
{
    Row row;
    for (size_t c = 0; c < cells.size() && c < row.cells.size(); ++c)
        row.cells[c] = cells[c];
    return row;
}

} // namespace

int DeviceList::InsertDeviceRow()
{
    return InsertDeviceRow({});
}

// After ResetRowNumber on an empty list, the first insert writes "1" at index 0 and the second "2"
// at index 1, whichever threads make them.
int DeviceList::InsertDeviceRow(const std::vector<std::string> &cells, RowId *id)
{
    Row row = RowFromCells(cells);
    int index = 0;
    {
        MutexLock lock(m_impl->mutex);
        row.cells[Col::No] = std::to_string(m_impl->rowNumber + 1);
        ++m_impl->rowNumber;
        index = m_impl->Append(std::move(row), id);
    }
    m_impl->Notify([index](IDeviceListObserver &o) { o.OnRowInserted(index); });
    return index;
}

// Neither numbers the row nor moves the counter; the No. cell keeps what the caller gave.
int DeviceList::AppendRow(const std::vector<std::string> &cells, RowId *id)
{
    Row row = RowFromCells(cells);
    int index = 0;
    {
        MutexLock lock(m_impl->mutex);
        index = m_impl->Append(std::move(row), id);
    }
    m_impl->Notify([index](IDeviceListObserver &o) { o.OnRowInserted(index); });
    return index;
}

// An out-of-range row or column changes nothing and notifies nobody.
void DeviceList::SetCell(int row, int column, std::string_view text)
{
    if (!ValidColumn(column))
        return;
    {
        MutexLock lock(m_impl->mutex);
        if (!m_impl->ValidRow(row))
            return;
        m_impl->rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)].assign(text);
    }
    m_impl->Notify([row, column](IDeviceListObserver &o) { o.OnCellChanged(row, column); });
}

RowId DeviceList::IdOfRow(int row) const
{
    MutexLock lock(m_impl->mutex);
    return m_impl->ValidRow(row) ? m_impl->rows[static_cast<size_t>(row)].id : kNoRow;
}

int DeviceList::IndexOfRow(RowId id) const
{
    MutexLock lock(m_impl->mutex);
    return m_impl->Find(id);
}

std::vector<RowId> DeviceList::RowIds() const
{
    MutexLock lock(m_impl->mutex);
    std::vector<RowId> ids;
    ids.reserve(m_impl->rows.size());
    for (const Row &row : m_impl->rows)
        ids.push_back(row.id);
    return ids;
}

std::vector<RowId> DeviceList::SelectedRowIds() const
{
    MutexLock lock(m_impl->mutex);
    std::vector<RowId> ids;
    for (const Row &row : m_impl->rows) {
        if (row.selected)
            ids.push_back(row.id);
    }
    return ids;
}

std::vector<RowCell> DeviceList::ColumnCells(int column) const
{
    MutexLock lock(m_impl->mutex);
    return m_impl->Cells(column, false);
}

std::vector<RowCell> DeviceList::SelectedColumnCells(int column) const
{
    MutexLock lock(m_impl->mutex);
    return m_impl->Cells(column, true);
}

// Lookup and write share one lock, so the row cannot be cleared or moved between them.
bool DeviceList::SetCellById(RowId id, int column, std::string_view text)
{
    if (!ValidColumn(column))
        return false;
    int row = -1;
    {
        MutexLock lock(m_impl->mutex);
        row = m_impl->Find(id);
        if (row < 0)
            return false;
        m_impl->rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)].assign(text);
    }
    // The index may be stale by the time an observer reads it; a reorder that moved the
    // row notifies a reset of its own, which repaints everything.
    m_impl->Notify([row, column](IDeviceListObserver &o) { o.OnCellChanged(row, column); });
    return true;
}

// A bad column, a gone row and an empty cell all give an empty string.
std::string DeviceList::GetCellById(RowId id, int column) const
{
    if (!ValidColumn(column))
        return {};
    MutexLock lock(m_impl->mutex);
    int row = m_impl->Find(id);
    if (row < 0)
        return {};
    return m_impl->rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

std::string DeviceList::GetCell(int row, int column) const
{
    if (!ValidColumn(column))
        return {};
    MutexLock lock(m_impl->mutex);
    if (!m_impl->ValidRow(row))
        return {};
    return m_impl->rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

std::vector<std::string> DeviceList::GetRowById(RowId id) const
{
    MutexLock lock(m_impl->mutex);
    const int row = m_impl->Find(id);
    if (row < 0)
        return {};
    const auto &cells = m_impl->rows[static_cast<size_t>(row)].cells;
    return {cells.begin(), cells.end()};
}

std::vector<std::string> DeviceList::GetRow(int row) const
{
    MutexLock lock(m_impl->mutex);
    if (!m_impl->ValidRow(row))
        return {};
    const auto &cells = m_impl->rows[static_cast<size_t>(row)].cells;
    return {cells.begin(), cells.end()};
}

// Only an existing row can be coloured; the colour stays at that position whatever row later
// stands there.
void DeviceList::SetCellColour(int row, int column, Rgb background)
{
    if (!ValidColumn(column))
        return;
    {
        MutexLock lock(m_impl->mutex);
        if (!m_impl->ValidRow(row))
            return;
        m_impl->backgrounds[StyleKey(row, column)] = background;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnColoursChanged(); });
}

void DeviceList::ClearCellColours()
{
    {
        MutexLock lock(m_impl->mutex);
        m_impl->backgrounds.clear();
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnColoursChanged(); });
}

// Tests only the row's sign, not the row count, so any position reads whatever background is
// stored for it. The other three colours always stay CellStyle's defaults.
CellStyle DeviceList::GetCellStyle(int row, int column) const
{
    CellStyle style;
    if (!ValidColumn(column) || row < 0)
        return style;
    MutexLock lock(m_impl->mutex);
    auto it = m_impl->backgrounds.find(StyleKey(row, column));
    if (it != m_impl->backgrounds.end())
        style.background = it->second;
    return style;
}

// rowNumber and nextId are left as they are.
void DeviceList::ClearRows()
{
    {
        MutexLock lock(m_impl->mutex);
        m_impl->rows.clear();
        m_impl->positions.clear();
        m_impl->backgrounds.clear();
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnRowsReset(); });
}

int DeviceList::RowCount() const
{
    MutexLock lock(m_impl->mutex);
    return static_cast<int>(m_impl->rows.size());
}

// Notifies even when the flag already had that value.
void DeviceList::SetSelected(int row, bool selected)
{
    {
        MutexLock lock(m_impl->mutex);
        if (!m_impl->ValidRow(row))
            return;
        m_impl->rows[static_cast<size_t>(row)].selected = selected;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnSelectionChanged(); });
}

void DeviceList::ClearSelection()
{
    {
        MutexLock lock(m_impl->mutex);
        for (Row &row : m_impl->rows)
            row.selected = false;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnSelectionChanged(); });
}

bool DeviceList::IsSelected(int row) const
{
    MutexLock lock(m_impl->mutex);
    return m_impl->ValidRow(row) && m_impl->rows[static_cast<size_t>(row)].selected;
}

int DeviceList::SelectedCount() const
{
    MutexLock lock(m_impl->mutex);
    int count = 0;
    for (const Row &row : m_impl->rows)
        count += row.selected ? 1 : 0;
    return count;
}

// Any afterRow below -1 starts at row 0, as -1 does. With rows 1 and 4 selected, NextSelected(-1)
// is 1, NextSelected(1) is 4 and NextSelected(4) is -1.
int DeviceList::NextSelected(int afterRow) const
{
    MutexLock lock(m_impl->mutex);
    int size = static_cast<int>(m_impl->rows.size());
    for (int i = afterRow < -1 ? 0 : afterRow + 1; i < size; ++i) {
        if (m_impl->rows[static_cast<size_t>(i)].selected)
            return i;
    }
    return -1;
}

std::vector<int> DeviceList::SelectedRows() const
{
    MutexLock lock(m_impl->mutex);
    std::vector<int> selected;
    for (size_t i = 0; i < m_impl->rows.size(); ++i) {
        if (m_impl->rows[i].selected)
            selected.push_back(static_cast<int>(i));
    }
    return selected;
}

// All of newOrder is checked before any row moves. With three rows, {2, 0, 1} puts old row 2 at 0,
// old row 0 at 1 and old row 1 at 2; {0, 0, 1} fails on the repeated 0.
bool DeviceList::ReorderRows(const std::vector<int> &newOrder)
{
    {
        MutexLock lock(m_impl->mutex);
        std::deque<Row> &rows = m_impl->rows;
        if (newOrder.size() != rows.size())
            return false;
        std::vector<bool> seen(rows.size(), false);
        for (int old : newOrder) {
            if (!m_impl->ValidRow(old) || seen[static_cast<size_t>(old)])
                return false;
            seen[static_cast<size_t>(old)] = true;
        }
        std::deque<Row> reordered;
        for (int old : newOrder)
            reordered.push_back(std::move(rows[static_cast<size_t>(old)]));
        rows = std::move(reordered);
        // Without this, IndexOfRow and every by-id call would land on the rows' old positions.
        m_impl->ReindexPositions();
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnRowsReset(); });
    return true;
}

// A form chosen by SetCounterForm lasts only until the next update.
void DeviceList::UpdateCounters(const DeviceCounters &counters)
{
    {
        MutexLock lock(m_impl->mutex);
        m_impl->counters = counters;
        m_impl->counterForm = CounterForm::AfterEvaluation;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnCountersChanged(); });
}

DeviceCounters DeviceList::GetCounters() const
{
    MutexLock lock(m_impl->mutex);
    return m_impl->counters;
}

// Formats outside the lock, from copies taken under it.
CounterCaptions DeviceList::GetCounterCaptions() const
{
    DeviceCounters counters;
    CounterForm form = CounterForm::AfterEvaluation;
    {
        MutexLock lock(m_impl->mutex);
        counters = m_impl->counters;
        form = m_impl->counterForm;
    }
    return FormatCounterCaptions(counters, form);
}

void DeviceList::SetCounterForm(CounterForm form)
{
    {
        MutexLock lock(m_impl->mutex);
        m_impl->counterForm = form;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnCountersChanged(); });
}

// Shows the selected count when any row is selected, else the row count; the two counts lock
// separately, so rows may arrive in between. snprintf cuts a line longer than the 96-byte buffer.
void DeviceList::ShowCount(ILogSink &log) const
{
    int selected = SelectedCount();
    const char *pattern = selected > 0 ? (IsEnglish() ? "%d Devices are selected\r\n" : "选择%d个设备\r\n")
                                       : (IsEnglish() ? "%d devices were found\r\n" : "共扫描到%d个设备\r\n");
    char text[96];
    std::snprintf(text, sizeof text, pattern, selected > 0 ? selected : RowCount());
    log.AppendLogLine(text, false);
}

// Null is ignored; duplicates are not checked.
void DeviceList::AddObserver(IDeviceListObserver *observer)
{
    if (!observer)
        return;
    WriterLock lock(m_impl->observerMutex);
    m_impl->observers.push_back(observer);
}

// Removes every copy, and forgets it as the SetObserver observer if it was that one.
void DeviceList::RemoveObserver(IDeviceListObserver *observer)
{
    // Exclusive: waits for every callback in flight, so the observer may go afterwards.
    WriterLock lock(m_impl->observerMutex);
    auto &observers = m_impl->observers;
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    if (m_impl->setObserver == observer)
        m_impl->setObserver = nullptr;
}

// Removes every copy of the previous SetObserver observer, even copies added with AddObserver; the
// new one goes last in calling order, and nullptr only removes.
void DeviceList::SetObserver(IDeviceListObserver *observer)
{
    WriterLock lock(m_impl->observerMutex);
    auto &observers = m_impl->observers;
    if (m_impl->setObserver)
        observers.erase(std::remove(observers.begin(), observers.end(), m_impl->setObserver),
                        observers.end());
    m_impl->setObserver = observer;
    if (observer)
        observers.push_back(observer);
}
