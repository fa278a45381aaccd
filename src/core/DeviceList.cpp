#include "core/DeviceList.h"

#include <array>
#include <cstdio>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/Reporting.h"
#include "core/UiLanguage.h"

namespace {

struct Row {
    std::array<std::string, kColumnCount> cells;
    bool selected = false;
};

bool ValidColumn(int column)
{
    return column >= 0 && column < kColumnCount;
}

uint64_t StyleKey(int row, int column)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 8) | static_cast<uint32_t>(column);
}

} // namespace

struct DeviceList::Impl {
    // One lock over rows, styles and counters: every access is short (a cell copy or a
    // row append), so a finer scheme would cost more than the contention it avoids.
    mutable std::mutex mutex;
    // A deque grows without moving the rows already held: no doubling copy of a
    // 100,000-row list in the middle of a scan.
    std::deque<Row> rows;
    int rowNumber = 0;
    std::unordered_map<uint64_t, Rgb> backgrounds;
    DeviceCounters counters;
    CounterForm counterForm = CounterForm::AfterEvaluation;

    // Callbacks run under the shared side so that SetObserver (exclusive) waits for the
    // ones in flight; the list lock is never held while an observer runs.
    std::shared_mutex observerMutex;
    IDeviceListObserver *observer = nullptr;

    bool ValidRow(int row) const { return row >= 0 && row < static_cast<int>(rows.size()); }

    template <typename Call> void Notify(Call call)
    {
        std::shared_lock lock(observerMutex);
        if (observer)
            call(*observer);
    }
};

DeviceList::DeviceList() : m_impl(std::make_unique<Impl>()) {}

DeviceList::~DeviceList() = default;

void DeviceList::ResetRowNumber()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->rowNumber = 0;
}

namespace {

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

int DeviceList::InsertDeviceRow(const std::vector<std::string> &cells)
{
    Row row = RowFromCells(cells);
    int index = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        row.cells[Col::No] = std::to_string(m_impl->rowNumber + 1);
        ++m_impl->rowNumber;
        index = static_cast<int>(m_impl->rows.size());
        m_impl->rows.push_back(std::move(row));
    }
    m_impl->Notify([index](IDeviceListObserver &o) { o.OnRowInserted(index); });
    return index;
}

int DeviceList::AppendRow(const std::vector<std::string> &cells)
{
    Row row = RowFromCells(cells);
    int index = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        index = static_cast<int>(m_impl->rows.size());
        m_impl->rows.push_back(std::move(row));
    }
    m_impl->Notify([index](IDeviceListObserver &o) { o.OnRowInserted(index); });
    return index;
}

void DeviceList::SetCell(int row, int column, std::string_view text)
{
    if (!ValidColumn(column))
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->ValidRow(row))
            return;
        m_impl->rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)].assign(text);
    }
    m_impl->Notify([row, column](IDeviceListObserver &o) { o.OnCellChanged(row, column); });
}

std::string DeviceList::GetCell(int row, int column) const
{
    if (!ValidColumn(column))
        return {};
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->ValidRow(row))
        return {};
    return m_impl->rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

std::vector<std::string> DeviceList::GetRow(int row) const
{
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->ValidRow(row))
        return {};
    const auto &cells = m_impl->rows[static_cast<size_t>(row)].cells;
    return {cells.begin(), cells.end()};
}

void DeviceList::SetCellColour(int row, int column, Rgb background)
{
    if (!ValidColumn(column))
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->ValidRow(row))
            return;
        m_impl->backgrounds[StyleKey(row, column)] = background;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnColoursChanged(); });
}

void DeviceList::ClearCellColours()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->backgrounds.clear();
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnColoursChanged(); });
}

CellStyle DeviceList::GetCellStyle(int row, int column) const
{
    CellStyle style;
    if (!ValidColumn(column) || row < 0)
        return style;
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->backgrounds.find(StyleKey(row, column));
    if (it != m_impl->backgrounds.end())
        style.background = it->second;
    return style;
}

void DeviceList::ClearRows()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->rows.clear();
        m_impl->backgrounds.clear();
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnRowsReset(); });
}

int DeviceList::RowCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(m_impl->rows.size());
}

void DeviceList::SetSelected(int row, bool selected)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->ValidRow(row))
            return;
        m_impl->rows[static_cast<size_t>(row)].selected = selected;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnSelectionChanged(); });
}

void DeviceList::ClearSelection()
{
    {
        std::lock_guard lock(m_impl->mutex);
        for (Row &row : m_impl->rows)
            row.selected = false;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnSelectionChanged(); });
}

bool DeviceList::IsSelected(int row) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->ValidRow(row) && m_impl->rows[static_cast<size_t>(row)].selected;
}

int DeviceList::SelectedCount() const
{
    std::lock_guard lock(m_impl->mutex);
    int count = 0;
    for (const Row &row : m_impl->rows)
        count += row.selected ? 1 : 0;
    return count;
}

int DeviceList::NextSelected(int afterRow) const
{
    std::lock_guard lock(m_impl->mutex);
    int size = static_cast<int>(m_impl->rows.size());
    for (int i = afterRow < -1 ? 0 : afterRow + 1; i < size; ++i) {
        if (m_impl->rows[static_cast<size_t>(i)].selected)
            return i;
    }
    return -1;
}

std::vector<int> DeviceList::SelectedRows() const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<int> selected;
    for (size_t i = 0; i < m_impl->rows.size(); ++i) {
        if (m_impl->rows[i].selected)
            selected.push_back(static_cast<int>(i));
    }
    return selected;
}

bool DeviceList::ReorderRows(const std::vector<int> &newOrder)
{
    {
        std::lock_guard lock(m_impl->mutex);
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
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnRowsReset(); });
    return true;
}

void DeviceList::UpdateCounters(const DeviceCounters &counters)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->counters = counters;
        m_impl->counterForm = CounterForm::AfterEvaluation;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnCountersChanged(); });
}

DeviceCounters DeviceList::GetCounters() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counters;
}

CounterCaptions DeviceList::GetCounterCaptions() const
{
    DeviceCounters counters;
    CounterForm form = CounterForm::AfterEvaluation;
    {
        std::lock_guard lock(m_impl->mutex);
        counters = m_impl->counters;
        form = m_impl->counterForm;
    }
    return FormatCounterCaptions(counters, form);
}

void DeviceList::SetCounterForm(CounterForm form)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->counterForm = form;
    }
    m_impl->Notify([](IDeviceListObserver &o) { o.OnCountersChanged(); });
}

void DeviceList::ShowCount(ILogSink &log) const
{
    int selected = SelectedCount();
    const char *pattern = selected > 0 ? (IsEnglish() ? "%d Devices are selected\r\n" : "选择%d个设备\r\n")
                                       : (IsEnglish() ? "%d devices were found\r\n" : "共扫描到%d个设备\r\n");
    char text[96];
    std::snprintf(text, sizeof text, pattern, selected > 0 ? selected : RowCount());
    log.AppendLogLine(text, false);
}

void DeviceList::SetObserver(IDeviceListObserver *observer)
{
    std::unique_lock lock(m_impl->observerMutex);
    m_impl->observer = observer;
}
