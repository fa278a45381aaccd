// Fault injection over whole paths, in the manner of curl's torture tests: the path runs
// once per n, and its n-th system call (or n-th allocation) fails, until a run meets no
// n-th call. Each run must end without a crash or a leak (the sanitizer build checks
// leaks at exit), leave every row whole, name in the log every miner whose row or result
// it spoiled, and leave config.ini parsing with the old or the new values.
//
// Allocations are many: by default every k-th is failed, with k chosen so that a sweep
// takes about kAllocationRuns runs. FARMPILOT_TORTURE_STRIDE=1 fails each one in turn.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "FaultInjection.h"
#include "ForkedFarm.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "discovery/Scanner.h"
#include "operations/DeviceOperation.h"
#include "operations/OperationRunner.h"
#include "support/TestSupport.h"

namespace {

#if defined(FARMPILOT_TEST_SANITIZED)
constexpr std::uint64_t kAllocationRuns = 30;
#else
constexpr std::uint64_t kAllocationRuns = 60;
#endif

// The test's own record of what the path logged, exempt from the faults.
class ExemptLog final : public ILogSink {
public:
    void AppendLogLine(std::string_view text, bool highlight) override
    {
        faults::Suspend exempt;
        m_log.AppendLogLine(text, highlight);
    }
    void AppendDebugLine(std::string_view text, bool highlight) override
    {
        faults::Suspend exempt;
        m_log.AppendDebugLine(text, highlight);
    }
    std::string All() const
    {
        faults::Suspend exempt;
        return m_log.LogText() + m_log.DebugText();
    }

private:
    testsupport::RecordingLogSink m_log;
};

class ExemptPrompt final : public IPrompt {
public:
    using IPrompt::Ask;
    Answer Ask(std::string_view text, std::string_view, Buttons buttons) override
    {
        faults::Suspend exempt;
        std::lock_guard lock(m_mutex);
        m_texts += std::string(text) + "\n";
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
    }
    std::string Texts() const
    {
        faults::Suspend exempt;
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_texts;
};

bool HasControlCharacter(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The row number follows the order in which the miners answered; the running time and
// the scan time follow the clock.
bool SameRow(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    for (int column = 0; column < kColumnCount; ++column) {
        bool clock = column == Col::No || column == Col::RunningTime || column == Col::ScanTime;
        if (!clock && a.at(column) != b.at(column))
            return false;
    }
    return true;
}

std::uint64_t StrideFor(std::uint64_t total, std::uint64_t runs)
{
    if (const char *text = std::getenv("FARMPILOT_TORTURE_STRIDE"))
        return std::max<std::uint64_t>(1, std::strtoull(text, nullptr, 10));
    return std::max<std::uint64_t>(1, (total + runs - 1) / runs);
}

struct SweepReport {
    std::uint64_t counted = 0; // matching calls of the fault-free run
    std::uint64_t runs = 0;
    std::map<std::string, int> failedCalls; // how often each kind was the failing one
};

// Runs `path` with nothing failing (counting), then with the n-th call failing for
// n = 1, 1 + k, 1 + 2k ... until a run completes before its n-th call. `check` sees the
// outcome of every faulted run; a failed check ends the sweep.
SweepReport Sweep(unsigned mask, std::uint64_t wantedRuns, const std::function<void()> &path,
                  const std::function<void(std::uint64_t n, const faults::Outcome &)> &check)
{
    SweepReport report;
    faults::Plan(mask, 0);
    path();
    report.counted = faults::LastWindow().seen;
    const std::uint64_t stride = StrideFor(report.counted, wantedRuns);
    for (std::uint64_t n = 1;; n += stride) {
        faults::Plan(mask, n);
        path();
        faults::Outcome outcome = faults::LastWindow();
        ++report.runs;
        if (!outcome.fired)
            break;
        ++report.failedCalls[faults::CallName(outcome.call)];
        check(n, outcome);
        if (::testing::Test::HasFailure())
            break;
        // Threads make the count vary a little from run to run, never by this much.
        if (n > 4 * report.counted + 100) {
            ADD_FAILURE() << "the path never completes: " << n << " calls";
            break;
        }
    }
    faults::Plan(0, 0);
    return report;
}

std::string Describe(const SweepReport &report)
{
    std::ostringstream text;
    text << report.runs << " runs over " << report.counted << " calls;";
    for (const auto &[call, count] : report.failedCalls)
        text << " " << call << " " << count;
    return text.str();
}

// Every kind of call the path makes was failed at least once: a build that routes one
// past its wrapper (a fortified variant, say) would otherwise pass with less tested.
void ExpectEachFailed(const SweepReport &report, std::initializer_list<const char *> calls)
{
    for (const char *call : calls) {
        auto found = report.failedCalls.find(call);
        EXPECT_TRUE(found != report.failedCalls.end() && found->second > 0) << call << " never failed";
    }
}

std::string Where(std::uint64_t n, const faults::Outcome &outcome)
{
    return std::string("with call ") + std::to_string(n) + " (" + faults::CallName(outcome.call) +
           ") failing";
}

minersim::MinerSpec Miner(const std::string &address, const std::string &model)
{
    minersim::MinerSpec spec;
    spec.address = address;
    spec.model = model;
    return spec;
}

minersim::FarmConfig FarmOf(std::vector<minersim::MinerSpec> miners)
{
    minersim::FarmConfig config;
    config.miners = std::move(miners);
    config.reportPort = 0;
    config.idleTimeoutMs = 3000;
    config.lingerMs = 100;
    return config;
}

// ---- The scan path: three miners, one of them without its mining program.

class ScanTorture : public ::testing::Test {
protected:
    // Each test its own /24 (`net` is "127.201.N"): ctest runs them side by side.
    void StartFarm(const std::string &net)
    {
        SetUiLanguage(Language::English);
        std::vector<minersim::MinerSpec> miners{Miner(net + ".1", "QR-A3"), Miner(net + ".2", "QR-A3"),
                                                Miner(net + ".3", "")};
        miners[1].jsonFault = minersim::Fault::Refuse; // known only to the service port
        std::string error;
        ASSERT_TRUE(m_farm.Start(FarmOf(miners), error)) << error;
        m_request.segments.push_back({net + ".1-3", "", true});
        m_request.localAddress = "127.201.0.254";
        m_request.settings.timeout = 300;
    }

    struct Run {
        std::map<std::string, std::vector<std::string>> rows; // by address
        std::string log;
        std::string failure; // what went wrong around the scanner itself
    };

    Run Scan()
    {
        Run run;
        DeviceList list;
        ExemptLog log;
        ExemptPrompt prompt;
        NullProgress progress;
        {
            Scanner scanner(list, log, prompt, progress);
            std::atomic<int> finished{-1};
            scanner.SetFinishedHandler([&finished](int found) { finished = found; });
            ScanButtonResult result = ScanButtonResult::Refused;
            {
                faults::Window window;
                try {
                    result = scanner.OnScanButton(m_request);
                } catch (const std::exception &error) {
                    faults::Suspend exempt;
                    run.failure = std::string("the Scan button threw ") + error.what();
                }
                scanner.WaitUntilFinished();
            }
            if (result == ScanButtonResult::Started && finished < 0)
                run.failure = "the scan never reported its end";
            if (scanner.IsThreadRunning() || scanner.IsScanning())
                run.failure = "the scanner still counts as running";
        }
        for (int row = 0; row < list.RowCount(); ++row) {
            std::vector<std::string> cells = list.GetRow(row);
            std::string address = cells.empty() ? "" : cells[Col::IPAddr];
            if (run.rows.count(address))
                run.failure = "two rows for " + address;
            run.rows[address] = cells;
        }
        run.log = log.All() + prompt.Texts();
        return run;
    }

    // Every row whole, and every miner whose row is missing or differs named in the log,
    // unless the log says that the whole scan failed.
    void CheckAgainst(const Run &clean, const Run &run, const std::string &where)
    {
        const bool scanFailed = run.log.find("The scan could not be started") != std::string::npos ||
                                run.log.find("The scan stopped: ") != std::string::npos ||
                                run.log.find("the rest of the range is skipped") != std::string::npos;
        EXPECT_EQ(run.failure, "") << where;
        for (const auto &[address, cells] : run.rows) {
            ASSERT_TRUE(clean.rows.count(address)) << where << ": a row for " << address;
            ASSERT_EQ(cells.size(), size_t(kColumnCount)) << where;
            EXPECT_FALSE(cells[Col::DevType].empty()) << where << ": " << address;
            for (const std::string &cell : cells)
                EXPECT_FALSE(HasControlCharacter(cell)) << where << ": " << address;
        }
        for (const auto &[address, cells] : clean.rows) {
            auto found = run.rows.find(address);
            if (scanFailed || (found != run.rows.end() && SameRow(found->second, cells)))
                continue;
            std::string change = "missing";
            if (found != run.rows.end()) {
                change = "different:";
                for (int column = 0; column < kColumnCount; ++column)
                    if (found->second[column] != cells[column])
                        change += " " + std::string(ColumnHeader(column)) + " '" + found->second[column] +
                                  "' for '" + cells[column] + "'";
            }
            EXPECT_NE(run.log.find(address), std::string::npos)
                << where << ": the row of " << address << " is " << change
                << " and the log does not say why:\n"
                << run.log;
        }
    }

    // After the sweep a scan finds what the first one found: no fault outlived its run.
    static void ExpectSameRows(const Run &again, const Run &clean)
    {
        ASSERT_EQ(again.rows.size(), clean.rows.size()) << again.log;
        for (const auto &[address, cells] : clean.rows)
            EXPECT_TRUE(again.rows.count(address) && SameRow(again.rows.at(address), cells)) << address;
    }

    ForkedFarm m_farm;
    ScanRequest m_request;
    Run m_last;
};

TEST_F(ScanTorture, EveryFailingSystemCallLeavesWholeRowsAndALogLine)
{
    ASSERT_NO_FATAL_FAILURE(StartFarm("127.201.1"));
    Run clean = Scan();
    ASSERT_EQ(clean.rows.size(), 3u) << clean.log;
    SweepReport report = Sweep(
        faults::kSystemCalls, 1000000, [&] { m_last = Scan(); },
        [&](std::uint64_t n, const faults::Outcome &outcome) {
            CheckAgainst(clean, m_last, Where(n, outcome));
        });
    RecordProperty("sweep", Describe(report));
    std::cout << "scan, system calls: " << Describe(report) << "\n";
    ExpectEachFailed(report, {"socket", "connect", "poll", "send", "recv"});
    ExpectSameRows(Scan(), clean);
}

TEST_F(ScanTorture, EveryFailingAllocationLeavesWholeRowsAndALogLine)
{
    ASSERT_NO_FATAL_FAILURE(StartFarm("127.201.2"));
    Run clean = Scan();
    ASSERT_EQ(clean.rows.size(), 3u) << clean.log;
    SweepReport report = Sweep(
        faults::kAllocations, kAllocationRuns, [&] { m_last = Scan(); },
        [&](std::uint64_t n, const faults::Outcome &outcome) {
            CheckAgainst(clean, m_last, Where(n, outcome));
        });
    std::cout << "scan, allocations: " << Describe(report) << "\n";
    ExpectSameRows(Scan(), clean);
}

// ---- The operation path: a shell command on three miners, remembered in config.ini first.

class OperationTorture : public ::testing::Test {
protected:
    void StartFarm(const std::string &net)
    {
        SetUiLanguage(Language::English);
        m_addresses = {net + ".1", net + ".2", net + ".3"};
        std::vector<minersim::MinerSpec> miners;
        for (const std::string &address : m_addresses)
            miners.push_back(Miner(address, "QR-A3"));
        minersim::FarmConfig config = FarmOf(miners);
        config.eventLogPath = m_dir.File("events.jsonl");
        config.restartSilenceMs = 0; // the next run finds the mining programs back at once
        std::string error;
        ASSERT_TRUE(m_farm.Start(config, error)) << error;
        for (const std::string &address : m_addresses) {
            std::vector<std::string> cells(kColumnCount);
            cells[Col::IPAddr] = address;
            m_list.AppendRow(cells);
        }
    }

    // How many requests to run the command each miner has received so far.
    std::map<std::string, int> CommandsReceived() const
    {
        std::map<std::string, int> received;
        std::istringstream lines(m_dir.Read("events.jsonl"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("\"command\":\"code 4\"") == std::string::npos ||
                line.find("\"parameter\":\"echo new\"") == std::string::npos)
                continue;
            for (const std::string &address : m_addresses)
                if (line.find("\"miner\":\"" + address + "\"") != std::string::npos)
                    ++received[address];
        }
        return received;
    }

    // Restart requests received, over either port.
    int RestartsReceived() const
    {
        int received = 0;
        std::istringstream lines(m_dir.Read("events.jsonl"));
        std::string line;
        while (std::getline(lines, line))
            if (line.find("\"command\":\"code 10\"") != std::string::npos ||
                line.find("\"command\":\"restart\"") != std::string::npos)
                ++received;
        return received;
    }

    struct Run {
        OperationRunResult result;
        std::string log;
        std::string failure;
    };

    Run Restart()
    {
        Run run;
        ExemptLog log;
        ExemptPrompt prompt;
        DeviceOperationSettings settings;
        settings.timeoutMs = 300;
        FixedOperationInputs inputs(OperationInputs{});
        DeviceOperation operation(OperationCode::Restart, m_list, inputs, settings, log, prompt);
        std::atomic<bool> running{true};
        try {
            faults::Window window;
            run.result = RunOperation(m_list, operation, running, std::stop_token());
        } catch (const std::exception &error) {
            run.failure = std::string("the run threw ") + error.what();
        }
        run.log = log.All() + prompt.Texts();
        return run;
    }

    Run Exec()
    {
        m_dir.Write("config.ini", "[COMMON]\r\nEXECSYSCMD=echo old\r\nTIMEOUT=300\r\n");
        Run run;
        ExemptLog log;
        ExemptPrompt prompt;
        IniFile ini(m_dir.File("config.ini"));
        ini.SetLog(&log);
        DeviceOperationSettings settings;
        settings.timeoutMs = 300;
        settings.rememberSystemCommand = [&ini](const std::string &command) {
            WriteExecSysCmd(ini, command);
        };
        FixedOperationInputs inputs(OperationInputs{"", "", "", "echo new", "", ""});
        DeviceOperation operation(OperationCode::SystemCommand, m_list, inputs, settings, log, prompt);
        std::atomic<bool> running{true};
        try {
            faults::Window window;
            run.result = RunOperation(m_list, operation, running, std::stop_token());
        } catch (const std::exception &error) {
            run.failure = std::string("the run threw ") + error.what();
        }
        run.log = log.All() + prompt.Texts();
        return run;
    }

    void Check(const Run &run, const std::string &where)
    {
        EXPECT_EQ(run.failure, "") << where;
        const bool runStopped = run.log.find("The operation stopped: ") != std::string::npos;
        if (!runStopped) {
            EXPECT_EQ(run.result.Contacted(), 3) << where;
        }
        // config.ini whole: it parses and holds the old command or the new one, and no
        // temporary is left next to it.
        std::optional<std::string> bytes = ReadFileBytes(m_dir.File("config.ini"));
        ASSERT_TRUE(bytes) << where;
        std::optional<std::string> command = IniDocument::Parse(*bytes).Find("COMMON", "EXECSYSCMD");
        ASSERT_TRUE(command) << where;
        EXPECT_TRUE(*command == "echo old" || *command == "echo new") << where << ": " << *command;
        EXPECT_EQ(IniDocument::Parse(*bytes).Find("COMMON", "TIMEOUT").value_or(""), "300") << where;
        if (*command == "echo old" && run.result.succeeded > 0) {
            EXPECT_NE(run.log.find("config.ini"), std::string::npos)
                << where << ": the command was not remembered and the log does not say so:\n"
                << run.log;
        }
        for (const auto &entry : std::filesystem::directory_iterator(m_dir.Path()))
            EXPECT_NE(entry.path().filename().string().rfind(".config.ini.", 0), 0u) << where;
        // A miner counted as done has the command; every other one is named in the log,
        // unless the log says that the run stopped.
        int succeeded = 0;
        for (const std::string &address : m_addresses) {
            bool done = run.log.find(address + ":succdeded to exec cmd") != std::string::npos;
            succeeded += done ? 1 : 0;
            if (!done && !runStopped) {
                EXPECT_NE(run.log.find(address), std::string::npos)
                    << where << ": " << address << " failed silently:\n"
                    << run.log;
            }
        }
        EXPECT_EQ(succeeded, run.result.succeeded) << where << "\n" << run.log;
        int received = 0;
        testsupport::WaitFor([&] {
            received = 0;
            for (const auto &[address, count] : CommandsReceived())
                received += count > 0 ? 1 : 0;
            return received >= run.result.succeeded;
        });
        EXPECT_GE(received, run.result.succeeded) << where << ": success reported for a command never sent";
    }

    testsupport::SandboxDir m_dir;
    std::vector<std::string> m_addresses;
    DeviceList m_list;
    ForkedFarm m_farm;
    Run m_last;
};

TEST_F(OperationTorture, EveryFailingSystemCallIsReportedAndKeepsConfigWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartFarm("127.201.3"));
    Run clean = Exec();
    ASSERT_EQ(clean.result.succeeded, 3) << clean.log;
    SweepReport report = Sweep(
        faults::kSystemCalls, 1000000, [&] { m_last = Exec(); },
        [&](std::uint64_t n, const faults::Outcome &outcome) { Check(m_last, Where(n, outcome)); });
    std::cout << "operation, system calls: " << Describe(report) << "\n";
    ExpectEachFailed(report, {"socket", "connect", "poll", "send", "recv", "write", "fsync", "rename"});
    EXPECT_EQ(Exec().result.succeeded, 3);
}

// A restart counted as done has reached its miner, over the service port or the command
// port it falls back to.
TEST_F(OperationTorture, NoRestartIsCountedThatNoMinerReceived)
{
    ASSERT_NO_FATAL_FAILURE(StartFarm("127.201.5"));
    int before = RestartsReceived();
    Run clean = Restart();
    ASSERT_EQ(clean.result.succeeded, 3) << clean.log;
    EXPECT_TRUE(testsupport::WaitFor([&] { return RestartsReceived() - before >= 3; }));
    SweepReport report = Sweep(
        faults::kSystemCalls, 1000000,
        [&] {
            before = RestartsReceived();
            m_last = Restart();
        },
        [&](std::uint64_t n, const faults::Outcome &outcome) {
            const std::string where = Where(n, outcome);
            EXPECT_EQ(m_last.failure, "") << where;
            EXPECT_EQ(m_last.result.Contacted(), 3) << where;
            EXPECT_TRUE(testsupport::WaitFor([&] {
                return RestartsReceived() - before >= m_last.result.succeeded;
            })) << where
                << ": " << m_last.result.succeeded << " restarts counted, " << RestartsReceived() - before
                << " received\n"
                << m_last.log;
        });
    std::cout << "restart, system calls: " << Describe(report) << "\n";
    ExpectEachFailed(report, {"socket", "connect", "poll", "send"});
}

TEST_F(OperationTorture, EveryFailingAllocationIsReportedAndKeepsConfigWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartFarm("127.201.4"));
    Run clean = Exec();
    ASSERT_EQ(clean.result.succeeded, 3) << clean.log;
    SweepReport report = Sweep(
        faults::kAllocations, kAllocationRuns, [&] { m_last = Exec(); },
        [&](std::uint64_t n, const faults::Outcome &outcome) { Check(m_last, Where(n, outcome)); });
    std::cout << "operation, allocations: " << Describe(report) << "\n";
    EXPECT_EQ(Exec().result.succeeded, 3);
}

// ---- A settings write: every key of the settings dialog in one rewrite.

TEST(SettingsTorture, AFailedWriteLeavesTheOldFileWholeAndSaysSo)
{
    SetUiLanguage(Language::English);
    testsupport::SandboxDir dir;
    const std::string path = dir.File("config.ini");
    LiveSettings before;
    before.timeout = 150;
    before.listenPort = 4029;
    before.mails = "old@example.org";
    LiveSettings after = before;
    after.timeout = 250;
    after.listenPort = 4031;
    after.mails = "new@example.org";
    const std::string original = "; farm 7\r\n[VLAN]\r\nCOUNT=0\r\n";

    bool written = false;
    std::string logText;
    auto write = [&] {
        IniFile ini(path);
        ExemptLog log;
        dir.Write("config.ini", original);
        ASSERT_TRUE(WriteGlobalSettings(ini, before));
        ini.SetLog(&log);
        try {
            faults::Window window;
            written = WriteGlobalSettings(ini, after);
        } catch (const std::exception &error) {
            written = false;
            ADD_FAILURE() << "the write threw " << error.what();
        }
        logText = log.All();
    };
    auto check = [&](std::uint64_t n, const faults::Outcome &outcome) {
        const std::string where = Where(n, outcome);
        IniFile ini(path);
        LiveSettings read;
        std::vector<NetworkSegment> segments;
        ReadWindowSettings(ini, read, segments);
        std::optional<std::string> bytes = ReadFileBytes(path);
        ASSERT_TRUE(bytes) << where;
        EXPECT_EQ(bytes->rfind("; farm 7\r\n", 0), 0u) << where;
        const bool isNew =
            read.timeout == after.timeout && read.listenPort == after.listenPort && read.mails == after.mails;
        const bool isOld = read.timeout == before.timeout && read.listenPort == before.listenPort &&
                           read.mails == before.mails;
        EXPECT_TRUE(isNew || isOld) << where << ": a mixture of old and new values";
        EXPECT_EQ(written, isNew) << where;
        if (!written) {
            EXPECT_NE(logText.find("Cannot save the settings to " + path), std::string::npos)
                << where << ": " << logText;
        }
        for (const auto &entry : std::filesystem::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().filename().string().rfind(".config.ini.", 0), 0u) << where;
    };
    SweepReport calls = Sweep(faults::kSystemCalls, 1000000, write, check);
    SweepReport allocations = Sweep(faults::kAllocations, kAllocationRuns, write, check);
    std::cout << "settings, system calls: " << Describe(calls)
              << "\nsettings, allocations: " << Describe(allocations) << "\n";
    ExpectEachFailed(calls, {"write", "fsync", "rename"});
}

} // namespace
