// One operation runner restarting 2,540 simulated miners (ten segments of 254 on
// 127.78.x.y): wall time per miner, with every miner answering on its service port and
// with a tenth refusing it (the JSON fallback). A probe thread ticking every 10 ms
// meanwhile shows how late a thread other than the runner's gets its turn, which is
// what the GUI thread needs while the dialog's worker runs. Loopback only.
//
// usage: bench_operations_bench [--quick]   (--quick: one segment)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "minersim/Farm.h"
#include "operations/DeviceOperation.h"
#include "operations/OperationRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingLog final : public ILogSink {
public:
    void AppendLogLine(std::string_view, bool highlight) override { Count(highlight); }
    void AppendDebugLine(std::string_view, bool highlight) override { Count(highlight); }
    int Lines() const { return m_lines.load(); }

private:
    void Count(bool) { m_lines.fetch_add(1); }
    std::atomic<int> m_lines{0};
};

class SilentPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view, std::string_view, Buttons) override { return Answer::Cancel; }
};

// Measures how late a 10 ms tick comes while it runs.
class LatenessProbe {
public:
    LatenessProbe()
        : m_thread([this] {
              auto next = Clock::now();
              while (!m_stop.load()) {
                  next += std::chrono::milliseconds(10);
                  std::this_thread::sleep_until(next);
                  auto late =
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - next).count();
                  m_worst = std::max<long>(m_worst, late);
              }
          })
    {
    }
    ~LatenessProbe() { Stop(); }
    long Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_worst;
    }

private:
    std::atomic<bool> m_stop{false};
    long m_worst = 0;
    std::thread m_thread;
};

void RunOnce(const char *label, int segments, double refusingShare)
{
    minersim::FarmConfig config;
    DeviceList list;
    int refusing = 0;
    for (int s = 0; s < segments; ++s) {
        for (int host = 1; host <= 254; ++host) {
            minersim::MinerSpec spec;
            spec.address = "127.78." + std::to_string(s) + "." + std::to_string(host);
            spec.model = "QR-A3";
            int index = s * 254 + host;
            if (refusingShare > 0 && index % static_cast<int>(1.0 / refusingShare) == 0) {
                spec.serviceFault = minersim::Fault::Refuse;
                ++refusing;
            }
            config.miners.push_back(spec);
            std::vector<std::string> cells(kColumnCount);
            cells[Col::IPAddr] = spec.address;
            list.AppendRow(cells);
        }
    }
    config.reportPort = 0;
    config.lingerMs = 100;
    minersim::Farm farm(config);
    std::string error;
    if (!farm.Start(&error) || !farm.WaitListening(std::chrono::seconds(60))) {
        std::fprintf(stderr, "farm did not start: %s\n", error.c_str());
        std::exit(1);
    }
    CountingLog log;
    SilentPrompt prompt;
    FixedOperationInputs inputs({});
    DeviceOperationSettings settings; // TIMEOUT 100 ms, as shipped
    DeviceOperation restart(OperationCode::Restart, list, inputs, settings, log, prompt);
    std::atomic<bool> running{true};

    LatenessProbe probe;
    auto start = Clock::now();
    OperationRunResult result = RunOperation(list, restart, running, {});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long worstLateUs = probe.Stop();
    int miners = list.RowCount();
    std::printf("%-28s %5d miners (%4d without service)  %7.3f s  %7.1f us/miner  ok %d failed %d  "
                "lines %d  probe worst late %.1f ms\n",
                label, miners, refusing, seconds, seconds * 1e6 / miners, result.succeeded, result.failed,
                log.Lines(), static_cast<double>(worstLateUs) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int segments = quick ? 1 : 10;
    RunOnce("restart, service port", segments, 0.0);
    RunOnce("restart, 10% JSON fallback", segments, 0.1);
    return 0;
}
