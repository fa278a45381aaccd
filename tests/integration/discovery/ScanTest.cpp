// Whole scans through the controller against simulated miners; the local address is
// always a loopback one, so the neighbour table is read only for 127.66.x.y.

#include <gtest/gtest.h>

#include "DiscoveryFarm.h"
#include "core/UiLanguage.h"
#include "discovery/Scanner.h"

namespace {

class Scan : public DiscoveryFarm {
protected:
    // Builds one miner per host from first to last inclusive, so Segment(prefix, 1, 6) gives six
    // addresses ending .1 to .6.
    static std::vector<minersim::MinerSpec> Segment(const std::string &prefix, int first, int last)
    {
        std::vector<minersim::MinerSpec> miners;
        for (int host = first; host <= last; ++host)
            miners.push_back(Miner(prefix + "." + std::to_string(host)));
        return miners;
    }

    // Each range string becomes one segment entry with an empty second field and the flag set,
    // kept in the order given; the 300 ms timeout keeps probes of absent hosts short.
    ScanRequest Request(std::vector<std::string> ranges, std::string local)
    {
        ScanRequest request;
        for (std::string &range : ranges)
            request.segments.push_back({std::move(range), "", true});
        request.localAddress = std::move(local);
        request.settings.timeout = 300;
        return request;
    }

    NullProgress m_progress;
};

TEST_F(Scan, FindsEveryMinerEvaluatesAndReadsPower)
{
    SetUiLanguage(Language::English);
    std::vector<minersim::MinerSpec> miners = Segment("127.66.20", 1, 6);
    miners[5].jsonFault = minersim::Fault::Refuse; // answers only on the service port
    StartFarm(miners);
    Scanner scanner(m_list, m_log, m_prompt, m_progress);
    // The first range asks for eight hosts though only six exist, so two probes find nothing; the
    // second range runs backwards, 9 to 3, and is skipped with a log line rather than scanned.
    ASSERT_EQ(scanner.OnScanButton(Request({"127.66.20.1-8", "127.66.20.9-3"}, "127.66.20.254")),
              ScanButtonResult::Started);
    scanner.WaitUntilFinished();
    ASSERT_EQ(m_list.RowCount(), 6);
    int unknown = 0;
    // Exactly one row, the miner that refuses the JSON port, should be typed as unknown; it skips
    // the evaluation and power checks.
    for (int row = 0; row < 6; ++row) {
        if (m_list.GetCell(row, Col::DevType) == "UnKnown Type") {
            ++unknown;
            continue;
        }
        EXPECT_FALSE(m_list.GetCell(row, Col::AgingStat).empty()) << row; // evaluated
        EXPECT_FALSE(m_list.GetCell(row, Col::PowerConsumption).empty()) << row;
    }
    EXPECT_EQ(unknown, 1);
    EXPECT_TRUE(m_log.Contains("Range 127.66.20.9-3 skipped"));
    EXPECT_TRUE(m_log.Contains("6 devices were found"));
    EXPECT_EQ(m_list.GetCounters().total, 6);
}

// The test that earns its keep under ThreadSanitizer: 254 workers at once, a stop while
// they run, and the second segment never started.
TEST_F(Scan, FullWidthScanStoppedMidwayFinishesItsSegmentOnly)
{
    std::vector<minersim::MinerSpec> miners = Segment("127.66.21", 1, 254);
    std::vector<minersim::MinerSpec> second = Segment("127.66.22", 1, 20);
    miners.insert(miners.end(), second.begin(), second.end());
    StartFarm(miners);
    Scanner scanner(m_list, m_log, m_prompt, m_progress);
    // -1 means the finished handler has not run yet, since any real count is zero or more.
    std::atomic<int> finishedWith{-1};
    scanner.SetFinishedHandler([&finishedWith](int found) { finishedWith = found; });
    ScanRequest request = Request({"127.66.21.1-254", "127.66.22.1-20"}, "127.66.21.254");
    ASSERT_EQ(scanner.OnScanButton(request), ScanButtonResult::Started);
    // Waiting for a first row places the stop while the first segment's workers are running.
    ASSERT_TRUE(testsupport::WaitFor([this] { return m_list.RowCount() > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(scanner.OnScanButton(request), ScanButtonResult::StopRequested);
    ASSERT_TRUE(
        testsupport::WaitFor([&finishedWith] { return finishedWith >= 0; }, std::chrono::seconds(60)));
    scanner.WaitUntilFinished();
    // The count passed to the handler must match the rows in the list.
    EXPECT_EQ(finishedWith, m_list.RowCount());
    // All 254 rows show that the stopped segment still ran to its end.
    EXPECT_EQ(m_list.RowCount(), 254);
    // No event for the second segment's first miner shows that segment was never probed.
    EXPECT_TRUE(m_farm->EventsFor("127.66.22.1").empty());
    EXPECT_FALSE(m_log.Contains("127.66.22.1-20"));
}

} // namespace
