/*
 * Tests DeviceList: rows of kColumnCount string cells, with per-cell background colours, a
 * selection, stable RowIds, row numbering, device counters and observers. It also covers the
 * column table and the language-dependent captions. Indices are bounds-checked: an out-of-range
 * row or column is ignored on write and reads back empty. Many writer threads plus a concurrent
 * reader exercise its locking. Observers that read the list back from inside their callbacks show
 * that notifications are delivered without blocking those reads. Each test gets a fresh m_list
 * from the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "core/DeviceList.h"
#include "core/UiLanguage.h"
#include "support/TestSupport.h"

namespace {

// Restores the program-wide language after each test that changes it.
class DeviceListTest : public ::testing::Test {
protected:
    // The language is process-wide and the tests assume Chinese on entry, as the first
    // ColumnHeader check shows. Without this reset, one English test would change the expectations
    // of those after it.
    void TearDown() override { SetUiLanguage(Language::Chinese); }
    DeviceList m_list;
};

TEST_F(DeviceListTest, ColumnTableHeadersAndWidths)
{
    struct Case {
        int column;
        const char *english;
        const char *chinese;
        int width;
    } cases[] = {
        {Col::No, "No.", "序号", 50},
        {Col::Hashrate, "Hashrate(G)", "算力(G)", 80},
        {Col::Temp, "Temp(°C)", "温度", 150},
        {Col::PLL, "PLL", "频率", 160},
        {Col::QRInfo, "QRInfo", "二维码信息", 150},
        {Col::PowerConsumption, "PowerConsumption", "功耗", 75},
    };
    for (const Case &c : cases) {
        const ColumnInfo &info = GetColumnInfo(c.column);
        EXPECT_STREQ(info.english, c.english) << c.column;
        EXPECT_STREQ(info.chinese, c.chinese) << c.column;
        EXPECT_EQ(info.width, c.width) << c.column;
    }
    EXPECT_EQ(ColumnHeader(Col::ErrorCode), "错误码");
    SetUiLanguage(Language::English);
    EXPECT_EQ(ColumnHeader(Col::ErrorCode), "ErrorCode");
    // Both -1 and kColumnCount give an empty header, so valid columns run from 0 to
    // kColumnCount-1.
    EXPECT_EQ(ColumnHeader(-1), "");
    EXPECT_EQ(ColumnHeader(kColumnCount), "");
}

TEST_F(DeviceListTest, CellsOutOfRangeAreIgnoredAndReadEmpty)
{
    int row = m_list.AppendRow({"1", "10.0.0.5"});
    m_list.SetCell(row, Col::Version, "v1");
    // These writes miss the table: a column past the end, a negative column, and row 7 of a
    // one-row list. None of them, the colour write included, may change anything.
    m_list.SetCell(row, kColumnCount, "x");
    m_list.SetCell(row, -1, "x");
    m_list.SetCell(7, Col::Version, "x");
    m_list.SetCellColour(7, Col::Version, Colours::Red);

    EXPECT_EQ(m_list.GetCell(row, Col::IPAddr), "10.0.0.5");
    EXPECT_EQ(m_list.GetCell(row, Col::Version), "v1");
    EXPECT_EQ(m_list.GetCell(row, Col::AgingStat), "");
    EXPECT_EQ(m_list.GetCell(row, kColumnCount), "");
    EXPECT_EQ(m_list.GetCell(-1, 0), "");
    // A row reads back at full width even though only two cells were given.
    EXPECT_EQ(m_list.GetRow(row).size(), static_cast<size_t>(kColumnCount));
    // A row that does not exist reads back as an empty vector, not as a row of empty strings.
    EXPECT_TRUE(m_list.GetRow(1).empty());
    EXPECT_EQ(m_list.GetCellStyle(7, Col::Version).background, Colours::DefaultBackground);
}

TEST_F(DeviceListTest, AppendRowDropsCellsBeyondTheLastColumn)
{
    // Thirty cells are more than kColumnCount, so only the first kColumnCount are kept.
    std::vector<std::string> cells(30, "v");
    int row = m_list.AppendRow(cells);
    EXPECT_EQ(m_list.GetRow(row), std::vector<std::string>(kColumnCount, "v"));
}

TEST_F(DeviceListTest, RowsFromManyThreadsGetDistinctNumbersAndPositions)
{
    constexpr int kThreads = 64;
    constexpr int kRowsPerThread = 40;
    // Numbering restarts at 1, so the collected numbers must run exactly from 1 to 64×40 = 2560.
    m_list.ResetRowNumber();
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // A reader walks the list the way the GUI does while the writers run.
    std::thread reader([&] {
        // The reads check nothing; they exist only to race with the writers.
        while (!stop.load()) {
            int count = m_list.RowCount();
            for (int r = 0; r < count; ++r)
                (void)m_list.GetCell(r, Col::IPAddr);
            (void)m_list.SelectedRows();
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kRowsPerThread; ++i) {
                int row = m_list.InsertDeviceRow();
                // The address encodes thread and iteration, so 2560 distinct addresses prove no
                // two writers were handed the same row index.
                std::string ip = "127.0." + std::to_string(t) + "." + std::to_string(i);
                m_list.SetCell(row, Col::IPAddr, ip);
                m_list.SetCellColour(row, Col::Hashrate, Colours::Red);
                // Even iterations select, giving 20 rows per thread: 64×20 = 1280, half of 2560,
                // as checked below.
                m_list.SetSelected(row, i % 2 == 0);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    stop = true;
    reader.join();

    ASSERT_EQ(m_list.RowCount(), kThreads * kRowsPerThread);
    std::set<int> numbers;
    std::set<std::string> addresses;
    for (int r = 0; r < m_list.RowCount(); ++r) {
        numbers.insert(std::stoi(m_list.GetCell(r, Col::No)));
        addresses.insert(m_list.GetCell(r, Col::IPAddr));
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kRowsPerThread));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kThreads * kRowsPerThread);
    EXPECT_EQ(addresses.size(), static_cast<size_t>(kThreads * kRowsPerThread));
    EXPECT_EQ(m_list.SelectedCount(), kThreads * kRowsPerThread / 2);
}

TEST_F(DeviceListTest, RowNumberRestartsAfterResetAndRowsFollowTheExistingOnes)
{
    EXPECT_EQ(m_list.InsertDeviceRow(), 0);
    EXPECT_EQ(m_list.InsertDeviceRow(), 1);
    // ResetRowNumber restarts only the numbering. The next row still goes to index 2 but carries
    // number "1".
    m_list.ResetRowNumber();
    // Without a ClearRows the new row is appended, never slipped between rows that
    // other writers address by index.
    EXPECT_EQ(m_list.InsertDeviceRow(), 2);
    EXPECT_EQ(m_list.GetCell(2, Col::No), "1");
    m_list.ClearRows();
    m_list.ResetRowNumber();
    // After ClearRows and ResetRowNumber, both the index and the number start over, at 0 and "1".
    EXPECT_EQ(m_list.InsertDeviceRow(), 0);
    EXPECT_EQ(m_list.GetCell(0, Col::No), "1");
}

TEST_F(DeviceListTest, CellColoursReplaceDefaultsAndClear)
{
    m_list.AppendRow({"1"});
    m_list.AppendRow({"2"});
    CellStyle plain = m_list.GetCellStyle(0, Col::AgingStat);
    EXPECT_EQ(plain.background, (Rgb{255, 255, 240}));
    EXPECT_EQ(plain.text, (Rgb{0, 0, 0}));
    EXPECT_EQ(plain.selectedBackground, (Rgb{100, 100, 200}));
    EXPECT_EQ(plain.selectedText, (Rgb{0, 0, 0}));

    m_list.SetCellColour(0, Col::AgingStat, Colours::Red);
    // The second colour replaces the first. Only the background changes; text and selected colours
    // keep their defaults.
    m_list.SetCellColour(0, Col::AgingStat, Colours::Green);
    CellStyle coloured = m_list.GetCellStyle(0, Col::AgingStat);
    EXPECT_EQ(coloured.background, Colours::Green);
    EXPECT_EQ(coloured.text, Colours::DefaultText);
    EXPECT_EQ(coloured.selectedBackground, Colours::SelectedBackground);
    // A colour belongs to one cell: the other row and the other column keep the default
    // background.
    EXPECT_EQ(m_list.GetCellStyle(1, Col::AgingStat).background, Colours::DefaultBackground);
    EXPECT_EQ(m_list.GetCellStyle(0, Col::RunningTime).background, Colours::DefaultBackground);

    // ClearCellColours resets styles but leaves the cell text alone.
    m_list.ClearCellColours();
    EXPECT_EQ(m_list.GetCellStyle(0, Col::AgingStat).background, Colours::DefaultBackground);
    EXPECT_EQ(m_list.GetCell(0, Col::No), "1");
}

TEST_F(DeviceListTest, ClearRowsDropsRowsSelectionAndStyles)
{
    m_list.AppendRow({"1"});
    m_list.SetSelected(0, true);
    m_list.SetCellColour(0, Col::State, Colours::Red);
    // ClearRows also drops selection and colours, so a new row at index 0 does not inherit the old
    // row's state.
    m_list.ClearRows();
    EXPECT_EQ(m_list.RowCount(), 0);
    EXPECT_EQ(m_list.SelectedCount(), 0);
    m_list.AppendRow({"1"});
    EXPECT_FALSE(m_list.IsSelected(0));
    EXPECT_EQ(m_list.GetCellStyle(0, Col::State).background, Colours::DefaultBackground);
}

TEST_F(DeviceListTest, SelectionIteratesInListOrder)
{
    for (int i = 0; i < 6; ++i)
        m_list.AppendRow({std::to_string(i + 1)});
    m_list.SetSelected(4, true);
    m_list.SetSelected(1, true);
    m_list.SetSelected(5, true);
    m_list.SetSelected(5, false);
    // Row 9 of a six-row list is ignored, and deselecting 5 undoes its selection, leaving rows 1
    // and 4.
    m_list.SetSelected(9, true);

    std::vector<int> walked;
    // NextSelected(r) gives the first selected row after r, or -1. Starting from -1 includes row
    // 0; here the walk goes -1 → 1 → 4 → -1.
    for (int r = m_list.NextSelected(-1); r != -1; r = m_list.NextSelected(r))
        walked.push_back(r);
    EXPECT_EQ(walked, (std::vector<int>{1, 4}));
    EXPECT_EQ(m_list.SelectedRows(), walked);
    EXPECT_EQ(m_list.SelectedCount(), 2);
    // Any start below 0 acts like -1, and a start past the end gives -1.
    EXPECT_EQ(m_list.NextSelected(-5), 1);
    EXPECT_EQ(m_list.NextSelected(100), -1);
    m_list.ClearSelection();
    EXPECT_EQ(m_list.NextSelected(-1), -1);
}

TEST_F(DeviceListTest, ReorderMovesRowsAndSelectionButNotColours)
{
    for (int i = 0; i < 3; ++i)
        m_list.AppendRow({std::to_string(i + 1), "10.0.0." + std::to_string(i + 1)});
    m_list.SetSelected(0, true);
    m_list.SetCellColour(0, Col::IPAddr, Colours::Red);

    // New index i takes old row order[i], so old rows 2, 0, 1 land at 0, 1, 2. The selection moves
    // with old row 0 to index 1, but the red colour stays at index 0.
    ASSERT_TRUE(m_list.ReorderRows({2, 0, 1}));
    EXPECT_EQ(m_list.GetCell(0, Col::IPAddr), "10.0.0.3");
    EXPECT_EQ(m_list.GetCell(1, Col::IPAddr), "10.0.0.1");
    EXPECT_EQ(m_list.GetCell(1, Col::No), "1"); // not renumbered
    EXPECT_EQ(m_list.SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(m_list.GetCellStyle(0, Col::IPAddr).background, Colours::Red);
    EXPECT_EQ(m_list.GetCellStyle(1, Col::IPAddr).background, Colours::DefaultBackground);

    // Too short, a duplicate, an index out of range, a negative index, too long: only a
    // permutation of 0..RowCount-1 is accepted. A rejected order leaves the rows as they were.
    const std::vector<int> bad[] = {{0, 1}, {0, 0, 1}, {0, 1, 3}, {-1, 0, 1}, {0, 1, 2, 3}};
    for (const auto &order : bad) {
        EXPECT_FALSE(m_list.ReorderRows(order)) << testing::PrintToString(order);
        EXPECT_EQ(m_list.GetCell(0, Col::IPAddr), "10.0.0.3");
    }
}

TEST_F(DeviceListTest, CounterCaptionsInEveryForm)
{
    // The fields are total, normal, low and offline, in the order the captions below show them.
    DeviceCounters counters{10, 6, 3, 1};
    struct Case {
        Language language;
        CounterForm form;
        CounterCaptions expected;
    } cases[] = {
        {Language::English,
         CounterForm::AfterEvaluation,
         {"TotalNum(10)", "NormalNum(6)", "LowHahrate(3)", "Offline(1)"}},
        {Language::English,
         CounterForm::AfterLanguageSwitch,
         {"Total(10)", "Normal(6)", "Low hashrate(3)", "Offline(1)"}},
        {Language::Chinese,
         CounterForm::AfterEvaluation,
         {"总数（10）", "正常（6）", "算力低（3）", "掉线（1）"}},
        {Language::Chinese,
         CounterForm::AfterLanguageSwitch,
         {"总数（10）", "正常（6）", "算力低（3）", "掉线（1）"}},
    };
    for (const Case &c : cases) {
        SetUiLanguage(c.language);
        CounterCaptions got = FormatCounterCaptions(counters, c.form);
        EXPECT_EQ(got.total, c.expected.total);
        EXPECT_EQ(got.normal, c.expected.normal);
        EXPECT_EQ(got.low, c.expected.low);
        EXPECT_EQ(got.offline, c.expected.offline);
    }

    SetUiLanguage(Language::English);
    // A new list starts in the AfterEvaluation form with all counters at zero.
    EXPECT_EQ(m_list.GetCounterCaptions().total, "TotalNum(0)");
    m_list.SetCounterForm(CounterForm::AfterLanguageSwitch);
    EXPECT_EQ(m_list.GetCounterCaptions().low, "Low hashrate(0)");
    // UpdateCounters stores the counters and puts the form back to AfterEvaluation, whatever
    // SetCounterForm chose before.
    m_list.UpdateCounters(counters); // an evaluation brings back its own form
    EXPECT_EQ(m_list.GetCounterCaptions().low, "LowHahrate(3)");
    EXPECT_EQ(m_list.GetCounters().normal, 6);
}

TEST_F(DeviceListTest, ShowCountReportsSelectionOrTotal)
{
    struct Case {
        Language language;
        int selected;
        const char *expected;
    } cases[] = {
        {Language::English, 0, "5 devices were found\r\n"},
        {Language::English, 3, "3 Devices are selected\r\n"},
        {Language::Chinese, 0, "共扫描到5个设备\r\n"},
        {Language::Chinese, 3, "选择3个设备\r\n"},
    };
    for (int i = 0; i < 5; ++i)
        m_list.AppendRow({std::to_string(i + 1)});
    for (const Case &c : cases) {
        SetUiLanguage(c.language);
        // The selection is cleared for each case, so no case inherits the rows selected by the one
        // before.
        m_list.ClearSelection();
        for (int r = 0; r < c.selected; ++r)
            m_list.SetSelected(r, true);
        // A fresh sink per case, so LogText holds only this case's single line.
        testsupport::RecordingLogSink log;
        m_list.ShowCount(log);
        EXPECT_EQ(log.LogText(), c.expected);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_FALSE(log.Lines()[0].highlight);
    }
}

// Records the callbacks and checks that the list is not locked while they run.
class ReentrantObserver final : public IDeviceListObserver {
public:
    explicit ReentrantObserver(DeviceList &list) : m_list(list) {}
    void OnRowsReset() override
    {
        ++resets;
        (void)m_list.RowCount();
    }
    // Reads the No cell while being notified, so each entry also shows the row was numbered before
    // the insert was reported.
    void OnRowInserted(int row) override { inserted.push_back(m_list.GetCell(row, Col::No)); }
    void OnCellChanged(int row, int column) override { changed.push_back(m_list.GetCell(row, column)); }
    void OnColoursChanged() override { ++colours; }
    void OnCountersChanged() override { counters.push_back(m_list.GetCounters().total); }
    void OnSelectionChanged() override { selection.push_back(m_list.SelectedCount()); }

    DeviceList &m_list;
    int resets = 0, colours = 0;
    std::vector<std::string> inserted, changed;
    std::vector<int> counters, selection;
};

TEST_F(DeviceListTest, ObserverSeesEachChangeAndMayReadTheList)
{
    ReentrantObserver observer(m_list);
    m_list.SetObserver(&observer);
    m_list.ResetRowNumber();
    int row = m_list.InsertDeviceRow();
    m_list.SetCell(row, Col::IPAddr, "127.0.0.1");
    m_list.SetCellColour(row, Col::IPAddr, Colours::Red);
    m_list.SetSelected(row, true);
    // Total 1 is what OnCountersChanged records, giving the single entry {1} checked below.
    m_list.UpdateCounters({1, 1, 0, 0});
    m_list.ReorderRows({0});
    m_list.ClearRows();
    m_list.SetObserver(nullptr);
    // The observer is gone by now, so the "9" row reaches no callback.
    m_list.AppendRow({"9"});

    EXPECT_EQ(observer.inserted, std::vector<std::string>{"1"});
    EXPECT_EQ(observer.changed, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(observer.colours, 1);
    EXPECT_EQ(observer.selection, std::vector<int>{1});
    EXPECT_EQ(observer.counters, std::vector<int>{1});
    EXPECT_EQ(observer.resets, 2);
}

TEST_F(DeviceListTest, ARowInsertedWithItsCellsArrivesWholeWithOneNotification)
{
    ReentrantObserver observer(m_list);
    m_list.SetObserver(&observer);
    m_list.ResetRowNumber();
    std::vector<std::string> cells(kColumnCount);
    // The supplied No cell is ignored and the list writes its own number. The whole row arrives
    // with one OnRowInserted and no OnCellChanged.
    cells[Col::No] = "ignored";
    cells[Col::IPAddr] = "127.0.0.1";
    cells[Col::DevType] = "A1";
    EXPECT_EQ(m_list.InsertDeviceRow(cells), 0);
    // An empty vector is accepted; that row gets only its number and empty cells.
    EXPECT_EQ(m_list.InsertDeviceRow({}), 1);
    m_list.SetObserver(nullptr);

    EXPECT_EQ(observer.inserted, (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(observer.changed.empty());
    EXPECT_EQ(m_list.GetCell(0, Col::IPAddr), "127.0.0.1");
    EXPECT_EQ(m_list.GetCell(0, Col::DevType), "A1");
    EXPECT_EQ(m_list.GetCell(1, Col::IPAddr), "");
}

TEST_F(DeviceListTest, RowIdsFollowTheirRowsThroughSortsAndDieWithARefill)
{
    std::vector<RowId> ids(3);
    for (int i = 0; i < 3; ++i)
        m_list.AppendRow({std::to_string(i), "127.0.0." + std::to_string(i)}, &ids[static_cast<size_t>(i)]);
    EXPECT_EQ(m_list.RowIds(), ids);
    EXPECT_EQ(std::set<RowId>(ids.begin(), ids.end()).size(), 3u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kNoRow), 0);

    // Ids stay with their rows: afterwards ids[2] is at 0, ids[0] at 1 and ids[1] at 2.
    ASSERT_TRUE(m_list.ReorderRows({2, 0, 1}));
    EXPECT_EQ(m_list.IndexOfRow(ids[2]), 0);
    EXPECT_EQ(m_list.IndexOfRow(ids[0]), 1);
    EXPECT_EQ(m_list.IdOfRow(2), ids[1]);
    // SetCellById finds the row wherever it now sits and returns true on success.
    EXPECT_TRUE(m_list.SetCellById(ids[0], Col::PowerConsumption, "1500 "));
    EXPECT_EQ(m_list.GetCell(1, Col::PowerConsumption), "1500 ");
    EXPECT_EQ(m_list.GetCellById(ids[0], Col::IPAddr), "127.0.0.0");
    m_list.SetSelected(2, true);
    EXPECT_EQ(m_list.SelectedRowIds(), std::vector<RowId>{ids[1]});
    // SelectedColumnCells pairs each selected row's id with one column's text; ColumnCells does
    // the same for all rows in list order.
    std::vector<RowCell> selected = m_list.SelectedColumnCells(Col::IPAddr);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].id, ids[1]);
    EXPECT_EQ(selected[0].text, "127.0.0.1");
    std::vector<RowCell> addresses = m_list.ColumnCells(Col::IPAddr);
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0].id, ids[2]);
    EXPECT_EQ(addresses[0].text, "127.0.0.2");

    // A refill gives new ids: a write that waited across it lands nowhere.
    m_list.ClearRows();
    RowId fresh = kNoRow;
    m_list.AppendRow({"0", "127.0.0.9"}, &fresh);
    EXPECT_NE(fresh, ids[0]);
    // A stale id fails every lookup: the write returns false, the read is empty and IndexOfRow
    // gives -1.
    EXPECT_FALSE(m_list.SetCellById(ids[0], Col::PowerConsumption, "9"));
    EXPECT_EQ(m_list.GetCellById(ids[0], Col::IPAddr), "");
    EXPECT_EQ(m_list.IndexOfRow(ids[0]), -1);
    EXPECT_EQ(m_list.GetCell(0, Col::PowerConsumption), "");
    EXPECT_EQ(m_list.IdOfRow(5), kNoRow);
    // A valid id with a column out of range is refused too.
    EXPECT_FALSE(m_list.SetCellById(fresh, kColumnCount, "x"));
}

TEST_F(DeviceListTest, EveryObserverIsToldUntilItIsRemoved)
{
    ReentrantObserver first(m_list), second(m_list), replaced(m_list);
    m_list.AddObserver(&first);
    m_list.AddObserver(&second);
    m_list.SetObserver(&replaced);
    m_list.AppendRow({"1"});
    m_list.SetObserver(nullptr); // takes only the one SetObserver placed
    // By now SetObserver(nullptr) has removed replaced, and first is removed here, so row "2" and
    // its cell change reach only second.
    m_list.RemoveObserver(&first);
    RowId id = kNoRow;
    m_list.AppendRow({"2"}, &id);
    m_list.SetCellById(id, Col::IPAddr, "127.0.0.2");
    m_list.RemoveObserver(&second);
    // With second removed too, row "3" reaches no observer.
    m_list.AppendRow({"3"});

    EXPECT_EQ(first.inserted, std::vector<std::string>{"1"});
    EXPECT_EQ(replaced.inserted, std::vector<std::string>{"1"});
    EXPECT_EQ(second.inserted, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(second.changed, std::vector<std::string>{"127.0.0.2"});
}

TEST_F(DeviceListTest, EmptyListCountsNothing)
{
    DeviceCounters counters = m_list.GetCounters();
    EXPECT_EQ(counters.total + counters.normal + counters.low + counters.offline, 0);
    EXPECT_EQ(m_list.NextSelected(-1), -1);
    // On an empty list, an empty order is the one valid permutation.
    EXPECT_TRUE(m_list.ReorderRows({}));
}

} // namespace
