#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "core/DeviceList.h"

namespace {

constexpr int kRows = 100000;

// Cell texts of the length a real scan writes (addresses, versions, serial lists).
std::string CellText(int row, int column)
{
    return "r" + std::to_string(row) + "c" + std::to_string(column) + "-0123456789";
}

// Each writer inserts its share of rows and fills every cell, as the query workers do.
void FillFromThreads(DeviceList &list, int threads)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&list, t, threads] {
            for (int i = t; i < kRows; i += threads) {
                int row = list.InsertDeviceRow();
                for (int c = 1; c < kColumnCount; ++c)
                    list.SetCell(row, c, CellText(i, c));
            }
        });
    }
    for (auto &w : writers)
        w.join();
}

size_t ReadWhole(const DeviceList &list)
{
    size_t bytes = 0;
    for (int r = 0; r < list.RowCount(); ++r) {
        for (const std::string &cell : list.GetRow(r))
            bytes += cell.size();
    }
    return bytes;
}

void BM_WriteRows(benchmark::State &state)
{
    int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DeviceList list;
        FillFromThreads(list, threads);
        state.PauseTiming();
        list.ClearRows(); // the destruction is not part of the write
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kColumnCount);
}
BENCHMARK(BM_WriteRows)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWhole(benchmark::State &state)
{
    DeviceList list;
    FillFromThreads(list, 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWhole(list));
    state.SetItemsProcessed(state.iterations() * kRows * kColumnCount);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GUI paints while 8 writers fill the list: the reader's view costs the writers this much.
void BM_WriteRowsWhileReading(benchmark::State &state)
{
    for (auto _ : state) {
        DeviceList list;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load())
                benchmark::DoNotOptimize(ReadWhole(list));
        });
        FillFromThreads(list, 8);
        done = true;
        reader.join();
    }
}
BENCHMARK(BM_WriteRowsWhileReading)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
