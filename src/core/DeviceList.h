#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ILogSink;

// Column indexes of the 25-column device list.
namespace Col {
enum : int {
    No = 0,
    IPAddr,
    Version,
    AgingStat,
    RunningTime,
    MacAddr,
    MachineName,
    BladeNum,
    ChipNum,
    DevType,
    Algorithm,
    State,
    Hashrate,
    GradeIn,
    Temp,
    PLL,
    ErrorRate,
    RejectRate,
    QRInfo,
    Power,
    ScanTime,
    ErrorCode,
    Voltage,
    BadChip,
    PowerConsumption,
    Count
};
}
constexpr int kColumnCount = Col::Count;

struct ColumnInfo {
    const char *english;
    const char *chinese;
    int width;
};
// Headers and widths of the 25 columns, in column order.
const ColumnInfo &GetColumnInfo(int column);
// The header of a column in the current UiLanguage.
std::string_view ColumnHeader(int column);

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};
namespace Colours {
constexpr Rgb DefaultBackground{255, 255, 240};
constexpr Rgb DefaultText{0, 0, 0};
constexpr Rgb SelectedBackground{100, 100, 200};
constexpr Rgb SelectedText{0, 0, 0};
constexpr Rgb Red{255, 0, 0};
constexpr Rgb Green{0, 255, 0};
} // namespace Colours

struct CellStyle {
    Rgb background = Colours::DefaultBackground;
    Rgb text = Colours::DefaultText;
    Rgb selectedBackground = Colours::SelectedBackground;
    Rgb selectedText = Colours::SelectedText;
};

struct DeviceCounters {
    int total = 0, normal = 0, low = 0, offline = 0;
};

// Which English caption form the counters show: the evaluation writes "TotalNum(%d)"...,
// a language switch writes "Total(%d)"... Chinese has one form.
enum class CounterForm { AfterEvaluation, AfterLanguageSwitch };

struct CounterCaptions {
    std::string total, normal, low, offline;
};
CounterCaptions FormatCounterCaptions(const DeviceCounters &counters, CounterForm form);

// Change notifications. Called on the thread that made the change, after the list's
// lock is released; an observer that shows the list hops to its own thread itself.
class IDeviceListObserver {
public:
    virtual ~IDeviceListObserver() = default;
    virtual void OnRowsReset() = 0; // cleared, refilled or reordered
    virtual void OnRowInserted(int row) = 0;
    virtual void OnCellChanged(int row, int column) = 0;
    virtual void OnColoursChanged() = 0;
    virtual void OnCountersChanged() = 0;
    virtual void OnSelectionChanged() = 0;
};

// Identity of a row that survives sorting, reordering and refills: ids are never reused
// within one list, so an id taken before a refill finds no row after it. 0 is no row.
using RowId = std::uint64_t;
constexpr RowId kNoRow = 0;

// One cell of a row together with the row's id: what a worker reads before a long wait
// and writes back by id afterwards.
struct RowCell {
    RowId id = kNoRow;
    std::string text;
};

// The device list: the only copy of the rows. Every member may be called from any
// thread: up to 256 query workers insert rows and write cells while the GUI reads.
// Row indexes are positions and move with a sort; a writer that waits between reading
// and writing (a network exchange) holds the row's id instead.
class DeviceList {
public:
    DeviceList();
    ~DeviceList();
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // Row-number counter of the current scan. The scan resets it; each inserted row
    // takes counter+1 as its "No." text, under one lock. The row is always appended, so
    // its index equals the counter when the scan emptied the list and reset the counter;
    // rows already in the list never shift under a writer that holds their index.
    void ResetRowNumber();
    int InsertDeviceRow();
    // The same with the other cells filled in one step (cells[Col::No] is ignored): a scan
    // worker's row appears whole, with one notification instead of one per cell.
    int InsertDeviceRow(const std::vector<std::string> &cells, RowId *id = nullptr);
    // Appends a row with the given cells (missing cells empty, extra ones ignored):
    // import and file loads.
    int AppendRow(const std::vector<std::string> &cells, RowId *id = nullptr);

    // Row identity. IdOfRow gives kNoRow and IndexOfRow -1 when there is no such row.
    RowId IdOfRow(int row) const;
    int IndexOfRow(RowId id) const;
    std::vector<RowId> RowIds() const;         // in list order
    std::vector<RowId> SelectedRowIds() const; // in list order
    // One column of every row (or of the selected rows), with the rows' ids, in list order.
    std::vector<RowCell> ColumnCells(int column) const;
    std::vector<RowCell> SelectedColumnCells(int column) const;
    // Cell access by id: a write to a row that is gone does nothing and returns false;
    // a read of one gives an empty text.
    bool SetCellById(RowId id, int column, std::string_view text);
    std::string GetCellById(RowId id, int column) const;
    std::vector<std::string> GetRowById(RowId id) const; // empty vector when the row is gone

    void SetCell(int row, int column, std::string_view text);
    std::string GetCell(int row, int column) const; // empty for a row or column out of range
    std::vector<std::string> GetRow(int row) const; // all 25 cells; empty vector when out of range

    void SetCellColour(int row, int column, Rgb background);
    void ClearCellColours();
    CellStyle GetCellStyle(int row, int column) const;

    void ClearRows(); // rows, selection and cell styles
    int RowCount() const;

    void SetSelected(int row, bool selected);
    void ClearSelection();
    bool IsSelected(int row) const;
    int SelectedCount() const;
    int NextSelected(int afterRow) const;  // -1 starts at the top; -1 when none follows
    std::vector<int> SelectedRows() const; // in list order

    // Moves rows into a new order: newOrder[i] is the old index of the row now at i.
    // Selection moves with the rows; cell styles stay at their row positions.
    // Returns false and changes nothing unless newOrder is a permutation of all rows
    // (a row inserted after the order was computed makes it stale).
    bool ReorderRows(const std::vector<int> &newOrder);

    void UpdateCounters(const DeviceCounters &counters);
    DeviceCounters GetCounters() const;
    CounterCaptions GetCounterCaptions() const; // in the current language and form
    void SetCounterForm(CounterForm form);      // the language switch uses AfterLanguageSwitch

    // The "Number" button: "%d Devices are selected" or "%d devices were found".
    void ShowCount(ILogSink &log) const;

    // Observers are told of every change in the order they were added. Once
    // RemoveObserver returns, no callback to that observer is running or will start, so
    // it may be destroyed. A callback must not add or remove observers itself.
    void AddObserver(IDeviceListObserver *observer);
    void RemoveObserver(IDeviceListObserver *observer);
    // Replaces the observer set by the previous SetObserver (nullptr: removes it), leaving
    // the ones added with AddObserver alone.
    void SetObserver(IDeviceListObserver *observer);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
