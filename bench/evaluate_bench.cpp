/*
 * Measures how long EvaluateDeviceList takes over a list of 10,000 rows. FillFarm builds the rows
 * once, before the timed loop. Each iteration then evaluates the whole list with
 * default-constructed LiveSettings and EvaluateOptions. The result passes through DoNotOptimize so
 * the call is kept, and throughput is counted in rows.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "discovery/Evaluate.h"

namespace {

// A farm as a scan leaves it: a spread of models, most aged and healthy, some low,
// some with problem flags, some offline.
void FillFarm(DeviceList &list, int rows)
{
    const char *models[] = {"QR-A3",  "QR-J3",     "QR-E3-MV", "QR-J1",
                            "QR-A1+", "QR-AJMini", "QR-G1Max", "UNKOWN"};
    const char *rates[] = {"70000.0", "18000.0", "24000.0", "6200.0", "13000.0", "100.0", "56.0", "0.0"};
    const char *codes[] = {"0", "0", "40080", "0", "100", "0", "0", "0"};
    for (int i = 0; i < rows; ++i) {
        // One index picks the model, rate and error code alike, so the eight combinations repeat
        // in a fixed cycle: row 10 gives k = 2, hence QR-E3-MV at 24000.0 with code 40080.
        int k = i % 8;
        std::vector<std::string> cells(kColumnCount);
        cells[Col::No] = std::to_string(i + 1);
        cells[Col::IPAddr] = "127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        cells[Col::ChipNum] = "60 60 60";
        cells[Col::DevType] = models[k];
        cells[Col::RunningTime] = i % 3 ? "1D02H00M00S" : "2H30M00S";
        cells[Col::Hashrate] = rates[k];
        cells[Col::ErrorCode] = codes[k];
        list.AppendRow(cells);
    }
}

void BM_EvaluateDeviceList(benchmark::State &state)
{
    DeviceList list;
    FillFarm(list, static_cast<int>(state.range(0)));
    LiveSettings live;
    EvaluateOptions options;
    for (auto _ : state)
        benchmark::DoNotOptimize(EvaluateDeviceList(list, live, options));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EvaluateDeviceList)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
