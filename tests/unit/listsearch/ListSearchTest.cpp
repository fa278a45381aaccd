/*
 * Tests FindDevice and DeviceSearch::Run. FindDevice treats the search text as a regular
 * expression, lower-cases it and the cells, and returns the first row in list order where any cell
 * contains a match. Run applies that outcome to the list's selection and writes a message to the
 * log sink. A hit, a miss or an empty text clears the previous hit; an invalid pattern leaves the
 * selection as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "core/ListSearch.h"
#include "core/UiLanguage.h"
#include "support/TestSupport.h"

namespace {

using Kind = SearchOutcome::Kind;

// Rows as (IP, MAC); the other cells stay empty.
void Fill(DeviceList &list, const std::vector<std::pair<std::string, std::string>> &rows)
{
    for (const auto &[ip, mac] : rows) {
        std::vector<std::string> cells(kColumnCount);
        // No holds the 1-based row number; every cell but No, IP and MAC stays empty.
        cells[Col::No] = std::to_string(list.RowCount() + 1);
        cells[Col::IPAddr] = ip;
        cells[Col::MacAddr] = mac;
        list.AppendRow(cells);
    }
}

TEST(FindDevice, MatchesLowerCasedPatternAnywhereInAnyCell)
{
    DeviceList list;
    Fill(list, {{"10.0.0.2", "00:11:22:33:44:55"},
                {"10.0.0.100", "AA:BB:CC:DD:EE:01"},
                {"10.0.0.10", "aa:bb:cc:dd:ee:ff"},
                {"10.0.0.1", "12:34:56:78:9a:bc"}});
    list.SetCell(3, Col::MachineName, "Rack7-Shelf2");

    struct Case {
        const char *text;
        Kind kind;
        int row;
    };
    const Case cases[] = {
        {"AA:BB", Kind::Found, 1}, // both sides lower-cased
        {"aa:bb:cc:dd:ee:ff", Kind::Found, 2},
        {"10.0.0.1", Kind::Found, 1},         // the dot matches anything; first row in list order
        {"^10\\.0\\.0\\.1$", Kind::Found, 3}, // anchors make it exact
        {"rack7", Kind::Found, 3},            // any column, not only IP and MAC
        {"9A:BC$", Kind::Found, 3},
        {"10.0.0.3", Kind::NotFound, -1},
        {"", Kind::EmptyText, -1},
        {"[", Kind::BadPattern, -1},
        {"(", Kind::BadPattern, -1},
        {"a{2,1}", Kind::BadPattern, -1},
    };
    for (const Case &c : cases) {
        SearchOutcome outcome = FindDevice(list, c.text);
        EXPECT_EQ(outcome.kind, c.kind) << "text: " << c.text;
        EXPECT_EQ(outcome.row, c.row) << "text: " << c.text;
    }
}

TEST(FindDevice, EmptyListFindsNothing)
{
    DeviceList list;
    // An empty list gives NotFound, not EmptyText, since the text itself is not empty.
    EXPECT_EQ(FindDevice(list, "10").kind, Kind::NotFound);
}

class DeviceSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language is set so the message texts are known; TearDown sets it back because some
        // tests switch to English.
        SetUiLanguage(Language::Chinese);
        Fill(m_list, {{"10.0.0.1", "AA:00:00:00:00:01"},
                      {"10.0.0.2", "AA:00:00:00:00:02"},
                      {"10.0.0.3", "AA:00:00:00:00:03"}});
    }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    DeviceList m_list;
    DeviceSearch m_search;
    testsupport::RecordingLogSink m_log;
};

TEST_F(DeviceSearchTest, HitIsSelectedAndTheNextSearchDeselectsIt)
{
    // A hit is reported in the debug text only, not in the log text.
    m_search.Run(m_list, "00:02", m_log);
    EXPECT_TRUE(m_list.IsSelected(1));
    EXPECT_EQ(m_search.LastHit(), 1);
    EXPECT_EQ(m_log.DebugText(), "已找相关设备!\r\n");
    EXPECT_EQ(m_log.LogText(), "");

    // Searching again for the same text selects the same single row.
    m_search.Run(m_list, "00:02", m_log);
    // The earlier hit is deselected before the new one is selected, so repeated runs never leave
    // more than one row selected.
    EXPECT_EQ(m_list.SelectedRows(), std::vector<int>{1});

    m_search.Run(m_list, "10.0.0.3", m_log);
    EXPECT_EQ(m_list.SelectedRows(), std::vector<int>{2});
    EXPECT_EQ(m_search.LastHit(), 2);
}

TEST_F(DeviceSearchTest, MissAndEmptyTextDeselectThePreviousHitAndReport)
{
    m_search.Run(m_list, "10.0.0.2", m_log);
    // A miss also clears the previous hit.
    m_search.Run(m_list, "no such miner", m_log);
    EXPECT_EQ(m_list.SelectedCount(), 0);
    EXPECT_EQ(m_log.LogText(), "未搜索到该设备!\r\n");

    m_search.Run(m_list, "10.0.0.2", m_log);
    m_log.Clear();
    m_search.Run(m_list, "", m_log);
    EXPECT_EQ(m_list.SelectedCount(), 0);
    // This message has no trailing CR LF, unlike the miss message.
    EXPECT_EQ(m_log.LogText(), "搜索内容为空，请检查!");

    SetUiLanguage(Language::English);
    m_log.Clear();
    m_search.Run(m_list, "", m_log);
    // The empty-text message follows the current language.
    EXPECT_EQ(m_log.LogText(), "Search content is empty, please check!");
}

TEST_F(DeviceSearchTest, BadPatternIsReportedInBothLanguagesAndChangesNothing)
{
    m_search.Run(m_list, "10.0.0.3", m_log);
    m_log.Clear();

    // An invalid pattern leaves both the selection and LastHit as they were and logs a message
    // about the expression.
    SearchOutcome outcome = m_search.Run(m_list, "[", m_log);
    EXPECT_EQ(outcome.kind, Kind::BadPattern);
    EXPECT_EQ(m_list.SelectedRows(), std::vector<int>{2});
    EXPECT_EQ(m_search.LastHit(), 2);
    EXPECT_NE(m_log.LogText().find("正则表达式"), std::string::npos) << m_log.LogText();

    SetUiLanguage(Language::English);
    m_log.Clear();
    m_search.Run(m_list, "(abc", m_log);
    // The English message ends with the rejected text followed by CR LF.
    EXPECT_NE(m_log.LogText().find("not a valid regular expression: (abc\r\n"), std::string::npos)
        << m_log.LogText();
    EXPECT_EQ(m_list.SelectedRows(), std::vector<int>{2});
}

} // namespace
