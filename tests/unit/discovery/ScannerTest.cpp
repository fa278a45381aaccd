/*
 * Tests Scanner's Scan button flow, with hooks standing in for the network. It refuses requests
 * without a checked segment, runs checked segments one after another, logs bad ranges and skips
 * them, asks the neighbour table only inside the local /24, and treats a second press as a stop.
 * The fixture counts the queried addresses and can block queries on a gate to hold a scan
 * mid-segment. Each test then reads the log, the progress values and the found count.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/UiLanguage.h"
#include "discovery/Scanner.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RecordingLogSink;
using testsupport::ScriptedPrompt;
using testsupport::WaitFor;

// Collects every progress value, so a test can check that they rise and end at the total.
class RecordingProgress final : public IProgress {
public:
    void SetProgress(int done, int total, std::string_view) override
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(done);
        // Every report is measured against a total of 100, whatever the number of addresses.
        EXPECT_EQ(total, 100);
    }
    std::vector<int> Values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_values;
};

// A scanner whose per-address query only records the address (and adds a row for it),
// so the controller's ordering, stopping and counting can be watched without sockets.
class ScannerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiLanguage(Language::English);
        ScanHooks hooks;
        hooks.query = [this](const QueryContext &context, const QueryTarget &target) {
            Query(context, target);
        };
        hooks.lookupMac = [this](const std::string &address) {
            std::lock_guard lock(m_mutex);
            m_lookups.push_back(address);
            return std::string("0a0b0c0d0e0f");
        };
        // Both hooks only record that they ran; the tests expect evaluate to run even when nothing
        // was queried.
        hooks.evaluate = [this](const QueryContext &) { m_evaluated = true; };
        hooks.powerPass = [this](const QueryContext &) { m_powerPass = true; };
        m_scanner.SetHooks(hooks);
        m_scanner.SetFinishedHandler([this](int found) { m_found = found; });
    }

    // Records the start, then waits while the gate is closed, so a test can hold every worker
    // inside its query. Only after the gate opens is a row added and the address marked finished.
    void Query(const QueryContext &context, const QueryTarget &target)
    {
        {
            std::unique_lock lock(m_mutex);
            m_started.push_back(target.address);
            m_macs.push_back(target.mac);
            m_gate.wait(lock, [this] { return m_open; });
        }
        // One row per finished query, so the row count equals the number of queried addresses.
        int row = context.list.InsertDeviceRow();
        context.list.SetCell(row, Col::IPAddr, target.address);
        std::lock_guard lock(m_mutex);
        m_finished.push_back(target.address);
    }

    // A closed gate holds each query that reaches the wait until Open notifies them all.
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // The flag is set under the lock and the notify follows. Woken waiters re-check it under the
    // lock and see it true.
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_gate.notify_all();
    }
    std::vector<std::string> Started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

    static ScanRequest Request(std::vector<NetworkSegment> segments, std::string local = "127.66.0.1")
    {
        ScanRequest request;
        request.segments = std::move(segments);
        request.localAddress = std::move(local);
        return request;
    }

    DeviceList m_list;
    RecordingLogSink m_log;
    ScriptedPrompt m_prompt;
    RecordingProgress m_progress;
    // Declared after the list, log, prompt and progress, so those members are constructed before
    // the scanner that takes them.
    Scanner m_scanner{m_list, m_log, m_prompt, m_progress};

    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_open = true;
    std::vector<std::string> m_started, m_finished, m_macs, m_lookups;
    std::atomic<bool> m_evaluated{false}, m_powerPass{false};
    // The value -1 shows that the finished handler has not run yet.
    std::atomic<int> m_found{-1};
};

TEST_F(ScannerFixture, RefusesWithoutSegmentsOrWithoutACheckedOne)
{
    // Neither refusal starts a thread or a query; each shows one prompt, checked in order below.
    EXPECT_EQ(m_scanner.OnScanButton(Request({})), ScanButtonResult::NoSegments);
    EXPECT_EQ(m_scanner.OnScanButton(Request({{"127.66.0.1-3", "", false}})),
              ScanButtonResult::NothingChecked);
    std::vector<std::string> questions = m_prompt.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[0].find("Please add network segment"), std::string::npos);
    EXPECT_NE(questions[1].find("Please select the net item you want to scan"), std::string::npos);
    EXPECT_FALSE(m_scanner.IsThreadRunning());
    EXPECT_TRUE(Started().empty());
}

TEST_F(ScannerFixture, SegmentsRunOneAfterAnotherAndTheCountLineFollows)
{
    m_list.AppendRow({"old"});
    // This gives 40 addresses from the first segment and 11 from the third; the unchecked middle
    // segment is neither scanned nor logged.
    ASSERT_EQ(m_scanner.OnScanButton(Request({{"127.66.0.1-40", "a", true},
                                              {"127.66.9.1-9", "skipped", false},
                                              {"127.66.1.10-20", "b", true}})),
              ScanButtonResult::Started);
    m_scanner.WaitUntilFinished();
    // 40 + 11 = 51 finished queries, and below they must all be distinct.
    ASSERT_EQ(m_finished.size(), 51u);
    // Every worker of the first segment ended before the second segment began.
    for (std::size_t i = 0; i < 40; ++i)
        EXPECT_EQ(m_finished[i].rfind("127.66.0.", 0), 0u) << m_finished[i];
    std::set<std::string> unique(m_finished.begin(), m_finished.end());
    EXPECT_EQ(unique.size(), 51u);
    // The list is cleared when a scan starts, so only the 51 new rows remain.
    EXPECT_EQ(m_list.RowCount(), 51); // the old row went when the scan started
    std::string log = m_log.LogText();
    // Each segment gets a "Scan" line with its range, in segment order, and the count line
    // follows.
    EXPECT_NE(log.find("Scan127.66.0.1-40\r\n"), std::string::npos);
    EXPECT_LT(log.find("Scan127.66.0.1-40"), log.find("Scan127.66.1.10-20\r\n"));
    EXPECT_EQ(log.find("127.66.9."), std::string::npos);
    EXPECT_NE(log.find("51 devices were found\r\n"), std::string::npos);
    EXPECT_TRUE(m_evaluated);
    EXPECT_TRUE(m_powerPass);
    EXPECT_EQ(m_found, 51);
    // The progress values never go back and end at 100.
    std::vector<int> progress = m_progress.Values();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(ScannerFixture, NeighbourTableIsAskedOnlyInsideTheLocalSlash24)
{
    ASSERT_EQ(m_scanner.OnScanButton(
                  Request({{"127.66.0.5-6", "", true}, {"127.66.1.5-5", "", true}}, "127.66.0.1")),
              ScanButtonResult::Started);
    m_scanner.WaitUntilFinished();
    std::sort(m_lookups.begin(), m_lookups.end());
    EXPECT_EQ(m_lookups, (std::vector<std::string>{"127.66.0.5", "127.66.0.6"}));
    // The looked-up MAC reaches the query target for exactly those two addresses.
    EXPECT_EQ(std::count(m_macs.begin(), m_macs.end(), "0a0b0c0d0e0f"), 2);
}

TEST_F(ScannerFixture, EmptyLocalAddressQueriesNothing)
{
    // An empty local address still starts and finishes a scan, but with no query at all.
    ASSERT_EQ(m_scanner.OnScanButton(Request({{"127.66.0.1-20", "", true}}, "")), ScanButtonResult::Started);
    m_scanner.WaitUntilFinished();
    EXPECT_TRUE(Started().empty());
    EXPECT_NE(m_log.LogText().find("0 devices were found"), std::string::npos);
    EXPECT_TRUE(m_evaluated);
}

TEST_F(ScannerFixture, BadRangesAreLoggedAndSkippedWhileTheOthersRun)
{
    ASSERT_EQ(m_scanner.OnScanButton(Request({{"127.66.0.200-100", "", true},
                                              {"127.66.0.1-3", "", true},
                                              {"127.66.0.250-127.66.1.5", "", true},
                                              {"127.66.0.1-999", "", true},
                                              {"garbage", "", true}})),
              ScanButtonResult::Started);
    m_scanner.WaitUntilFinished();
    EXPECT_EQ(m_finished.size(), 3u);
    std::string log = m_log.LogText();
    for (const char *bad : {"127.66.0.200-100", "127.66.0.250-127.66.1.5", "127.66.0.1-999", "garbage"})
        EXPECT_NE(log.find(std::string("Range ") + bad + " skipped"), std::string::npos) << bad;
    // Progress still reaches 100 after skipped ranges.
    EXPECT_EQ(m_progress.Values().back(), 100);

    // Only bad ranges: a total of 0, no division, still a finished scan.
    m_log.Clear();
    // With no valid range the total is 0, yet the scan still finishes and logs the count line.
    ASSERT_EQ(m_scanner.OnScanButton(Request({{"x.y", "", true}})), ScanButtonResult::Started);
    m_scanner.WaitUntilFinished();
    EXPECT_NE(m_log.LogText().find("0 devices were found"), std::string::npos);
}

TEST_F(ScannerFixture, StopDuringTheFirstSegmentFinishesItAndSkipsTheSecond)
{
    // The gate is shut first, so every worker of the first segment waits inside its query.
    Close();
    ASSERT_EQ(m_scanner.OnScanButton(Request({{"127.66.0.1-30", "", true}, {"127.66.1.1-30", "", true}})),
              ScanButtonResult::Started);
    // Waiting for one started query makes sure the scan is past its start before the second press.
    ASSERT_TRUE(WaitFor([this] { return !Started().empty(); }));
    // A press during a scan asks for a stop instead of starting another scan.
    EXPECT_EQ(m_scanner.OnScanButton(Request({{"127.66.0.1-30", "", true}})),
              ScanButtonResult::StopRequested);
    // IsScanning is already false while the thread keeps running, which is why the next press is
    // refused.
    EXPECT_FALSE(m_scanner.IsScanning());
    // The stopped scan is still finishing: a new start is refused, not run beside it.
    EXPECT_EQ(m_scanner.OnScanButton(Request({{"127.66.2.1-3", "", true}})), ScanButtonResult::Refused);
    ASSERT_FALSE(m_prompt.Questions().empty());
    EXPECT_NE(m_prompt.Questions().back().find("still finishing"), std::string::npos);
    // Opening the gate lets the thirty blocked queries of the first segment end; the stop keeps
    // the second segment from starting.
    Open();
    m_scanner.WaitUntilFinished();
    EXPECT_EQ(m_finished.size(), 30u);
    for (const std::string &address : m_finished)
        EXPECT_EQ(address.rfind("127.66.0.", 0), 0u) << address;
    EXPECT_TRUE(m_evaluated);
    EXPECT_NE(m_log.LogText().find("30 devices were found"), std::string::npos);

    // Once the thread has ended a new scan starts.
    EXPECT_EQ(m_scanner.OnScanButton(Request({{"127.66.2.1-3", "", true}})), ScanButtonResult::Started);
    m_scanner.WaitUntilFinished();
    EXPECT_EQ(m_list.RowCount(), 3);
}

// A message box runs its own event loop, in which an auto-scan timer can press Scan
// again: the refusal must not be shown while the scanner still holds its thread lock.
TEST(ScannerPrompt, ARefusalMayPressScanAgainWhileItIsShown)
{
    class PressingPrompt final : public IPrompt {
    public:
        Scanner *scanner = nullptr;
        bool pressing = false;
        std::vector<ScanButtonResult> pressed;
        // Ask presses Scan once from inside the prompt; the pressing flag keeps the nested prompt
        // from pressing again.
        Answer Ask(std::string_view, std::string_view, Buttons) override
        {
            if (!pressing) {
                pressing = true;
                pressed.push_back(scanner->OnScanButton(ScanRequest{}));
            }
            return Answer::Ok;
        }
    };
    SetUiLanguage(Language::English);
    DeviceList list;
    RecordingLogSink log;
    PressingPrompt prompt;
    NullProgress progress;
    Scanner scanner(list, log, prompt, progress);
    prompt.scanner = &scanner;
    // Both the outer press and the nested one, made while the first prompt is shown, return
    // NoSegments.
    EXPECT_EQ(scanner.OnScanButton(ScanRequest{}), ScanButtonResult::NoSegments);
    EXPECT_EQ(prompt.pressed, std::vector<ScanButtonResult>{ScanButtonResult::NoSegments});
}

TEST_F(ScannerFixture, CountsAddressesOfCheckedWellFormedSegmentsOnly)
{
    EXPECT_EQ(Scanner::CountAddresses({{"10.0.0.1-254", "", true},
                                       {"10.0.1.1-254", "", false},
                                       {"10.0.2.0-255", "", true},
                                       {"10.0.3.9-1", "", true}}),
              510);
}

} // namespace
