// The application object over simulated miners: scans on its job runner, rows that keep
// their figures through sorts, and a shutdown that does not wait out silent miners.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "app/Application.h"
#include "core/UiLanguage.h"
#include "listener/ReportListener.h"
#include "minersim/Farm.h"
#include "net/ApiClient.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { SetUiLanguage(Language::English); }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    void StartFarm(std::vector<minersim::MinerSpec> miners, int slowReplyMs = 2500)
    {
        minersim::FarmConfig config;
        config.miners = std::move(miners);
        config.reportPort = 0;
        config.slowReplyMs = slowReplyMs;
        config.idleTimeoutMs = 10000;
        config.lingerMs = 100;
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(10s));
    }

    static std::vector<minersim::MinerSpec> Segment(const std::string &prefix)
    {
        std::vector<minersim::MinerSpec> miners;
        for (int host = 1; host <= 254; ++host) {
            minersim::MinerSpec spec;
            spec.address = prefix + "." + std::to_string(host);
            spec.model = "QR-A3";
            miners.push_back(spec);
        }
        return miners;
    }

    std::unique_ptr<Application> MakeApplication(const std::string &range, const std::string &local)
    {
        ApplicationOptions options;
        options.app.iniPath = m_sandbox.File("config.ini");
        options.localAddress = local;
        auto app = std::make_unique<Application>(options, m_log, m_prompt, m_progress);
        app->ReadSettings();
        app->Settings().timeout = 300;
        app->Segments().Load({{range, "", true}});
        return app;
    }

    testsupport::SandboxDir m_sandbox;
    std::unique_ptr<minersim::Farm> m_farm;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    NullProgress m_progress;
};

std::map<std::string, std::string> PowerByAddress(DeviceList &list)
{
    std::map<std::string, std::string> power;
    for (int row = 0; row < list.RowCount(); ++row)
        power[list.GetCell(row, Col::IPAddr)] = list.GetCell(row, Col::PowerConsumption);
    return power;
}

// The power pass reads every address, waits on the network, then writes the figures; the
// operator may sort the list meanwhile. Every figure must still land on its own miner.
TEST_F(ApplicationTest, SortsDuringThePowerPassKeepEveryFigureOnItsMiner)
{
    std::vector<minersim::MinerSpec> miners = Segment("127.66.60");
    for (minersim::MinerSpec &miner : miners) {
        miner.jsonFault = minersim::Fault::Slow;
        miner.jsonFaultCommand = "pgawarnstatus";
    }
    StartFarm(miners, 400);
    auto app = MakeApplication("127.66.60.1-254", "127.66.60.254");

    ASSERT_EQ(app->OnScanButton("ALL"), ScanButtonResult::Started);
    app->WaitForScan();
    const std::map<std::string, std::string> expected = PowerByAddress(app->List());
    ASSERT_EQ(expected.size(), 254u);
    for (const auto &[address, power] : expected)
        ASSERT_FALSE(power.empty()) << address;

    std::atomic<bool> inPowerPass{false};
    ScanHooks hooks;
    hooks.powerPass = [&](const QueryContext &context) {
        inPowerPass = true;
        QueryPowerConsumption(context);
        inPowerPass = false;
    };
    app->SetScanHooks(hooks);
    ASSERT_EQ(app->OnScanButton("ALL"), ScanButtonResult::Started);
    ASSERT_TRUE(WaitFor([&] { return inPowerPass.load(); }, 30s));
    std::mt19937 shuffle(7);
    int sorts = 0;
    while (inPowerPass) {
        std::vector<int> order(static_cast<std::size_t>(app->List().RowCount()));
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), shuffle);
        sorts += app->List().ReorderRows(order) ? 1 : 0;
        std::this_thread::sleep_for(2ms);
    }
    app->WaitForScan();
    EXPECT_GT(sorts, 10);
    EXPECT_EQ(PowerByAddress(app->List()), expected);
}

// Closing the program while every miner of a /24 accepts and stays silent: the scan job
// is stopped and joined without waiting out the two-second reads of 254 workers.
TEST_F(ApplicationTest, ClosingDuringAScanOfASilentSlash24ReturnsWithinOneExchangeDeadline)
{
    std::vector<minersim::MinerSpec> miners = Segment("127.66.61");
    for (minersim::MinerSpec &miner : miners) {
        miner.jsonFault = minersim::Fault::Silent;
        miner.serviceFault = minersim::Fault::Silent;
    }
    StartFarm(miners);
    auto app = MakeApplication("127.66.61.1-254", "127.66.61.254");
    std::atomic<bool> finished{false};
    app->SetScanFinishedHandler([&](int) { finished = true; });
    ASSERT_EQ(app->OnScanButton("ALL"), ScanButtonResult::Started);
    // Wait until the workers are in their reads: the last address has been asked.
    ASSERT_TRUE(m_farm->WaitForEvent(
        [](const minersim::Event &event) { return event.miner == "127.66.61.254"; }, 10s));
    const std::chrono::milliseconds deadline = QueryContext(app->List(), m_log, m_prompt).exchangeDeadline;
    auto start = std::chrono::steady_clock::now();
    app.reset();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Within one exchange deadline, and not even one read time-out: every worker sits in
    // a two-second read that only the stop's wake can cut short. Both bounds are generous
    // to a woken close, which takes milliseconds.
    EXPECT_LT(took, deadline) << took.count() << " ms";
    EXPECT_LT(took, std::chrono::milliseconds(kApiTimeoutMs)) << took.count() << " ms";
    EXPECT_TRUE(finished.load());
    // The evaluation and the count line belong to a scan that ends, not to a shutdown.
    EXPECT_FALSE(m_log.Contains("devices were found"));
}

// One registry: a second press while the stopped scan still finishes its segment is
// refused with the scanner's message, and a scan kind shows as running until it ends.
TEST_F(ApplicationTest, TheRegistryRefusesASecondScanWhileTheStoppedOneFinishes)
{
    std::vector<minersim::MinerSpec> miners = Segment("127.66.62");
    for (minersim::MinerSpec &miner : miners)
        miner.jsonFault = minersim::Fault::Slow;
    StartFarm(miners, 800);
    auto app = MakeApplication("127.66.62.1-254", "127.66.62.254");
    ASSERT_EQ(app->OnScanButton("ALL"), ScanButtonResult::Started);
    EXPECT_TRUE(app->Jobs().IsRunning(kScanJobKind));
    EXPECT_EQ(app->OnScanButton("ALL"), ScanButtonResult::StopRequested);
    EXPECT_EQ(app->OnScanButton("ALL"), ScanButtonResult::Refused);
    EXPECT_EQ(m_prompt.Questions().size(), 1u);
    app->WaitForScan();
    EXPECT_FALSE(app->Jobs().IsRunning(kScanJobKind));
    EXPECT_TRUE(m_log.Contains("devices were found"));
}

// The report listener runs as two jobs of the application: a name report reaches the row
// of its miner's MAC, and closing the program stops the receiver and the report job.
TEST_F(ApplicationTest, TheReportListenerRunsAsJobsUntilTheProgramCloses)
{
    auto app = MakeApplication("127.66.63.1-2", "127.66.63.254");
    ASSERT_TRUE(app->StartReportListener(0));
    EXPECT_TRUE(app->Jobs().IsRunning("report"));
    EXPECT_TRUE(app->Jobs().IsRunning("report-receiver"));

    minersim::MinerSpec spec;
    spec.address = "127.66.63.1";
    spec.name = "rack7-shelf2";
    minersim::FarmConfig config;
    config.miners = {spec};
    config.reportPort = app->Listener().Port();
    m_farm = std::make_unique<minersim::Farm>(config);
    ASSERT_TRUE(m_farm->Start());
    const std::string mac = m_farm->View(spec.address)->mac;
    std::vector<std::string> cells(kColumnCount);
    cells[Col::IPAddr] = spec.address;
    cells[Col::MacAddr] = mac;
    app->List().AppendRow(cells);
    ASSERT_TRUE(m_farm->ReportName(spec.address));
    ASSERT_TRUE(WaitFor([&] { return app->List().GetCell(0, Col::MachineName) == "rack7-shelf2"; }, 10s));

    app->Shutdown();
    EXPECT_EQ(app->Jobs().RunningCount(), 0);
    EXPECT_FALSE(app->Listener().IsListening());
}

} // namespace
