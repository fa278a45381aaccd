/*
 * Integration tests for RunOperation against a simulated miner farm. Each test starts miners on
 * its own 127.77.2x addresses, fills a DeviceList with matching rows, and builds a DeviceOperation
 * from shared inputs and short-timeout settings. It then runs the operation either inline or on a
 * worker thread that the main thread stops by clearing m_running. The checks cover which rows a
 * run reaches and in what order, stopping mid-run, repeated blink passes, inputs read again at
 * each miner, and faulty miners that fail only their own row. The last test uses a recording
 * operation with no farm to follow rows through reorders.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "OperationsFarm.h"
#include "core/DeviceList.h"
#include "operations/DeviceOperation.h"
#include "operations/OperationRunner.h"

namespace {

using namespace std::chrono_literals;

// Only systemCommand is set; every other input keeps its default, so the operation has nothing
// else to act on.
OperationInputs InputsSystemCommand(std::string command)
{
    OperationInputs inputs;
    inputs.systemCommand = std::move(command);
    return inputs;
}

// Same pattern for the voltage input used by SetVoltage runs.
OperationInputs InputsVoltage(std::string voltage)
{
    OperationInputs inputs;
    inputs.voltage = std::move(voltage);
    return inputs;
}

class OperationRunnerTest : public OperationsFarm {
protected:
    // One row per address; an empty text makes a row without address.
    void FillList(const std::vector<std::string> &addresses)
    {
        for (const std::string &address : addresses) {
            // Each row gets kColumnCount cells so Col::IPAddr indexes inside the vector; every
            // other cell stays empty.
            std::vector<std::string> cells(kColumnCount);
            cells[Col::IPAddr] = address;
            m_list.AppendRow(cells);
        }
    }

    // A 300 ms timeout and a 100 ms blink interval keep runs short. rememberSystemCommand appends
    // each command the operation asks to persist, so a test can count how often it is written.
    DeviceOperationSettings Settings(int aging = 1)
    {
        DeviceOperationSettings settings;
        settings.timeoutMs = 300;
        settings.aging = aging;
        settings.blinkInterval = 100;
        settings.rememberSystemCommand = [this](const std::string &command) {
            m_remembered.push_back(command);
        };
        return settings;
    }

    // Addresses that received a shell command, in the order the farm saw them.
    std::vector<std::string> ShellTargets() const
    {
        std::vector<std::string> targets;
        // Events come back in the order the farm recorded them, so the result also shows the order
        // the run visited miners.
        for (const minersim::Event &event : m_farm->Events())
            if (event.command == "code 4")
                targets.push_back(event.miner);
        return targets;
    }

    DeviceList m_list;
    SharedOperationInputs m_inputs;
    std::vector<std::string> m_remembered;
    // RunOperation continues only while this is true; tests clear it from the main thread to stop
    // a run on a worker.
    std::atomic<bool> m_running{true};
};

TEST_F(OperationRunnerTest, SelectedRowsInListOrderElseAll)
{
    StartFarm(Miners("127.77.20", 10));
    std::vector<std::string> addresses;
    for (int i = 1; i <= 10; ++i)
        addresses.push_back("127.77.20." + std::to_string(i));
    // Index 6 is row 6, which would hold 127.77.20.7.
    addresses[6].clear(); // a row without address is never contacted
    FillList(addresses);
    // The rows are selected out of order and row 6 has no address, so only three miners are
    // contacted, in list order: rows 2, 5 and 7 hold .3, .6 and .8.
    for (int row : {7, 2, 6, 5})
        m_list.SetSelected(row, true);
    m_inputs.Set(InputsSystemCommand("ls"));
    DeviceOperation operation(OperationCode::SystemCommand, m_list, m_inputs, Settings(), m_log, m_prompt);

    // The empty braces pass a default stop token that can never be triggered, so only m_running
    // could stop this run.
    OperationRunResult result = RunOperation(m_list, operation, m_running, {});
    EXPECT_EQ(result.succeeded, 3);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(ShellTargets(), (std::vector<std::string>{"127.77.20.3", "127.77.20.6", "127.77.20.8"}));
    // EXECSYSCMD holds the command before the first miner, and is not rewritten for the same text.
    EXPECT_EQ(m_remembered, std::vector<std::string>{"ls"});

    // With no selection the second run covers every row. The addressless row is still skipped, so
    // nine of the ten rows are contacted.
    m_farm->ClearEvents();
    m_list.ClearSelection();
    result = RunOperation(m_list, operation, m_running, {});
    EXPECT_EQ(result.Contacted(), 9);
    EXPECT_EQ(ShellTargets().size(), 9u);
}

TEST_F(OperationRunnerTest, StopLetsTheCurrentMinerFinish)
{
    std::vector<minersim::MinerSpec> miners = Miners("127.77.21", 3);
    // The slow reply keeps the run busy on the first miner long enough for the stop to land while
    // it is still in progress.
    miners[0].serviceFault = minersim::Fault::Slow; // answers after 600 ms
    StartFarm(miners);
    FillList({"127.77.21.1", "127.77.21.2", "127.77.21.3"});
    m_inputs.Set(InputsSystemCommand("ls"));
    DeviceOperation operation(OperationCode::SystemCommand, m_list, m_inputs, Settings(), m_log, m_prompt);

    OperationRunResult result;
    std::thread worker([&] { result = RunOperation(m_list, operation, m_running, {}); });
    // Waiting for the first command proves the run is already inside miner one before the flag is
    // cleared.
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.command == "code 4"; }, 5s));
    m_running = false; // STOP while the first miner is still answering
    worker.join();
    // The miner in progress still completes and counts as succeeded; miners two and three never
    // receive the command.
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_TRUE(m_log.Contains("127.77.21.1:succdeded to exec cmd"));
    EXPECT_EQ(ShellTargets(), std::vector<std::string>{"127.77.21.1"});
}

TEST_F(OperationRunnerTest, BlinkCyclesUntilStoppedWithItsPause)
{
    // With nonzero second and third arguments the pause shrinks from the 100 ms interval to 26; a
    // zero in either argument returns the interval unchanged.
    EXPECT_EQ(DeviceOperation::BlinkPauseMs(100, 1, 4), 26);
    EXPECT_EQ(DeviceOperation::BlinkPauseMs(100, 0, 4), 100);
    EXPECT_EQ(DeviceOperation::BlinkPauseMs(100, 1, 0), 100);

    StartFarm(Miners("127.77.22", 2));
    FillList({"127.77.22.1", "127.77.22.2"});
    DeviceOperation operation(OperationCode::Blink, m_list, m_inputs, Settings(1), m_log, m_prompt);
    OperationRunResult result;
    std::thread worker([&] { result = RunOperation(m_list, operation, m_running, {}); });
    auto blinks = [this](const std::string &address) { return EventsNamed(address, "code 5").size(); };
    // Both miners must see at least three blink events before stopping, so the run has gone
    // through at least three passes.
    EXPECT_TRUE(
        testsupport::WaitFor([&] { return blinks("127.77.22.1") >= 3 && blinks("127.77.22.2") >= 3; }));
    m_running = false;
    worker.join();
    EXPECT_GE(result.passes, 3);
    EXPECT_TRUE(result.stopped);

    // With no rows a blink run idles instead of spinning, and still stops.
    DeviceList empty;
    std::atomic<bool> running{true};
    DeviceOperation idle(OperationCode::Blink, empty, m_inputs, Settings(1), m_log, m_prompt);
    // result is reused; only the passes count is checked here.
    std::thread idler([&] { result = RunOperation(empty, idle, running, {}); });
    std::this_thread::sleep_for(300ms);
    running = false;
    idler.join();
    EXPECT_LE(result.passes, 4);
}

TEST_F(OperationRunnerTest, InputsAreReadAtEachMiner)
{
    StartFarm(Miners("127.77.23", 2));
    FillList({"127.77.23.1", "127.77.23.2"});
    m_inputs.Set(InputsVoltage("90"));

    // An operation that changes the inputs after the first miner, as the operator might.
    struct Changing final : IMinerOperation {
        DeviceOperation &inner;
        SharedOperationInputs &inputs;
        Changing(DeviceOperation &o, SharedOperationInputs &i) : inner(o), inputs(i) {}
        bool RunMiner(const MinerTarget &target, const RunControl &control) override
        {
            bool ok = inner.RunMiner(target, control);
            inputs.Set(InputsVoltage("95"));
            return ok;
        }
    };
    DeviceOperation operation(OperationCode::SetVoltage, m_list, m_inputs, Settings(), m_log, m_prompt);
    Changing changing(operation, m_inputs);
    EXPECT_EQ(RunOperation(m_list, changing, m_running, {}).succeeded, 2);
    // Waiting for the 95 parameter makes sure the farm has recorded the second set before the
    // views are read.
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.parameter == "95"; }, 3s));
    EXPECT_EQ(m_farm->View("127.77.23.1")->voltageSet, "90");
    EXPECT_EQ(m_farm->View("127.77.23.2")->voltageSet, "95");
}

TEST_F(OperationRunnerTest, HostileMinersCostOnlyTheirOwnLine)
{
    std::vector<minersim::MinerSpec> miners = Miners("127.77.24", 4);
    // Each of the first three miners answers the JSON port in a different broken way; only .4
    // replies normally.
    miners[0].jsonFault = minersim::Fault::Deep;    // nested past the JSON library's limit
    miners[1].jsonFault = minersim::Fault::Garbage; // no JSON at all
    miners[2].jsonFault = minersim::Fault::Close;   // resets before replying
    StartFarm(miners);
    FillList({"127.77.24.1", "127.77.24.2", "127.77.24.3", "127.77.24.4"});
    DeviceOperation operation(OperationCode::FirstWorker, m_list, m_inputs, Settings(), m_log, m_prompt);
    OperationRunResult result = RunOperation(m_list, operation, m_running, {});
    // The three faults each cost one failure and do not stop the run; .4 still logs its pool line.
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_TRUE(m_log.Contains("127.77.24.4 stratum+tcp://"));
    EXPECT_TRUE(m_log.Contains("recv() failure!"));

    // A log cut short and a service that resets: their lines, and the rest is downloaded.
    testsupport::SandboxDir dir;
    // The log for .1 is 3000 bytes long, and the file must still end up holding all 3000 of them.
    m_farm->SetLogText("127.77.24.1", std::string(3000, 'l'), 2000);
    // The service port of .2 now resets, so its log download fails and logs its own error line.
    m_farm->SetFault("127.77.24.2", minersim::Port::Service, minersim::Fault::Close);
    DeviceOperationSettings settings = Settings();
    settings.logDirectory = dir.Path().string();
    DeviceOperation getLog(OperationCode::GetLog, m_list, m_inputs, settings, m_log, m_prompt);
    result = RunOperation(m_list, getLog, m_running, {});
    EXPECT_EQ(result.succeeded, 2);
    EXPECT_EQ(dir.Read("127.77.24.1_log.txt").size(), 3000u);
    EXPECT_TRUE(m_log.Contains("Dev 127.77.24.2 can't get the log!"));
    EXPECT_FALSE(dir.Read("127.77.24.4_log.txt").empty());
}

} // namespace

// A header click may reorder the list while a run walks it: the run still reaches each
// chosen miner once, by its row's identity, and never the miner that moved into its place.
TEST(OperationRunnerRows, ASortDuringTheRunKeepsEveryChosenMinerOnce)
{
    // Records each address it is handed and reverses the whole list after every miner, so any row
    // index saved before the run would point at a different miner afterwards.
    class Recording final : public IMinerOperation {
    public:
        explicit Recording(DeviceList &list) : m_list(list) {}
        bool RunMiner(const MinerTarget &target, const RunControl &) override
        {
            visited.push_back(target.Address());
            // Reverse the list after each miner, as repeated header clicks would.
            std::vector<int> order(static_cast<size_t>(m_list.RowCount()));
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<int>(order.size() - 1 - i);
            m_list.ReorderRows(order);
            return true;
        }
        std::vector<std::string> visited;

    private:
        DeviceList &m_list;
    };
    DeviceList list;
    for (int i = 1; i <= 8; ++i) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = "10.0.0." + std::to_string(i);
        list.AppendRow(cells);
    }
    for (int row : {1, 2, 5})
        list.SetSelected(row, true);
    Recording operation(list);
    std::atomic<bool> running{true};
    const OperationRunResult result = RunOperation(list, operation, running, std::stop_token());
    EXPECT_EQ(result.succeeded, 3);
    EXPECT_EQ(operation.visited, (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.6"}));
}
