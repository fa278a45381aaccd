// Starting a farm of 10,000 simulated miners: wall time, peak RSS and idle CPU.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "minersim/Farm.h"

namespace {

// Adds user and system time of the whole process, all its threads included, into seconds; for
// example 1 s 200000 us user plus 0 s 300000 us system gives 1.5.
double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_StartTenThousandMiners(benchmark::State &state)
{
    for (auto _ : state) {
        minersim::FarmConfig config;
        minersim::MakeFarmConfig(10000, "127.88.0.1", "", 0.05, config, nullptr);
        config.reportPort = 0;
        minersim::Farm farm(config);
        std::string error;
        if (!farm.Start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The one-second idle sample is kept out of the measured start time; the counter is CPU
        // seconds spent in that second, so 0.05 means a twentieth of one core.
        state.PauseTiming();
        double cpu0 = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["idle_cpu_s_per_s"] = CpuSeconds() - cpu0;
        state.ResumeTiming();
        farm.Stop();
    }
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes; it is the peak of
    // the whole process, read once after the loop.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = double(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_StartTenThousandMiners)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
