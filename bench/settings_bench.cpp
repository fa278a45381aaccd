#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/SettingsStore.h"
#include "discovery/SegmentList.h"

namespace {

// A config.ini as a long-running farm has it: every key of every section, Chinese notes
// in GBK, CRLF line ends.
std::string FullConfig(int segments)
{
    std::string s = "[COMMON]\r\nSWITCHFILE=switch.txt\r\nALLDEVS=whole_positions.csv\r\nVER=CN\r\n"
                    "TOOLTYPE=518000\r\nSHOWDEBUG=0\r\nTIMEOUT=100\r\n";
    for (int i = 0; i < kFloorCount; ++i)
        s += std::string(GetFloorInfo(i).key) + "=" + GetFloorInfo(i).defaultText + ".000000\r\n";
    s +=
        "AGINGTIME=4.0\r\nAUTOSCANINTVL=10\r\nAUTOSCAN=0\r\nAUTOUPDATE=0\r\nBLINKINTVL=100\r\nHIGHTEMP=80\r\n"
        "INSPECTION=10\r\nMAILS=alerts@example.com;\r\nLISTENPORT=4029\r\nAGING=1\r\nUPDATETIMEOUT=30\r\n"
        "UPDATEFILE=/opt/fw/update.tar.gz\r\nEXECSYSCMD=uptime\r\n";
    s += "[VLAN]\r\nCOUNT=" + std::to_string(segments) + "\r\n";
    for (int i = 0; i < segments; ++i) {
        s += "VLANRANGE" + std::to_string(i) + "=10.0." + std::to_string(i % 256) + ".1-254\r\n";
        s += "VLANREMARK" + std::to_string(i) + "=\xCD\xF8\xB6\xCE" + std::to_string(i) + "\r\n";
        s += "VLANCHECK" + std::to_string(i) + "=1\r\n";
    }
    s += "[POOLS]\r\n";
    for (int n = 1; n <= 4; ++n) {
        std::string k = std::to_string(n);
        s += "CHECK" + k + "=1\r\nURL" + k + "=stratum+tcp://pool" + k + ".example.com:3333\r\nWORKER" + k +
             "=farm.worker" + k + "\r\nPASSWORD" + k + "=x\r\nTYPE" + k + "=1\r\n";
    }
    s += "[SETNAME]\r\nDEVTYPE=QR4D+\r\nDEVINDEX=1\r\n[SN]\r\nSN_SERIAL_NUMBER=12\r\n[DATE]\r\nCOUNT_DATE=" +
         FormatCountDate(LocalToday()) + "\r\n[G1Max]\r\nTD-1-Lowest=58\r\n[F1Max]\r\nTD-1-Lowest=2000\r\n";
    return s;
}

std::string WriteConfig(int segments)
{
    auto path = std::filesystem::temp_directory_path() /
                ("farmpilot-bench-" + std::to_string(::getpid()) + "-" + std::to_string(segments) + ".ini");
    std::ofstream(path, std::ios::binary) << FullConfig(segments);
    return path.string();
}

// Start-up load of the main window: the file holds today's date and both lowest values,
// so the seeding reads but writes nothing, as on every start after the first of the day.
void BM_LoadWindowSettings(benchmark::State &state)
{
    std::string path = WriteConfig(static_cast<int>(state.range(0)));
    IniFile ini(path);
    auto today = LocalToday();
    for (auto _ : state) {
        LiveSettings live;
        std::vector<NetworkSegment> segments;
        benchmark::DoNotOptimize(LoadWindowSettings(ini, live, segments, today));
        benchmark::DoNotOptimize(live.floors.data());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadWindowSettings)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);

// A single key read the way other parts read theirs: the whole file afresh.
void BM_ReadOneKey(benchmark::State &state)
{
    std::string path = WriteConfig(16);
    IniFile ini(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadUpdateTimeout(ini));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadOneKey)->Unit(benchmark::kMicrosecond);

std::vector<NetworkSegment> Segments(int count, int checkedEvery)
{
    std::vector<NetworkSegment> segments;
    for (int i = 0; i < count; ++i)
        segments.push_back({"10.0." + std::to_string(i % 256) + ".1-254", "网段" + std::to_string(i),
                            checkedEvery > 0 && i % checkedEvery == 0});
    return segments;
}

// Delete in the segment list: every remaining row is stored again, as one rewrite of a
// config.ini that holds the full farm. Arg 0: how many rows are checked (1 leaves 4,095
// rows to store, 4096 leaves none).
void BM_DeleteCheckedSegments(benchmark::State &state)
{
    constexpr int kSegments = 4096;
    const int checked = static_cast<int>(state.range(0));
    std::string path = WriteConfig(kSegments);
    IniFile ini(path);
    SegmentList list(SegmentList::SettingsFileWriter(ini));
    for (auto _ : state) {
        state.PauseTiming();
        list.Load(Segments(kSegments, kSegments / checked));
        state.ResumeTiming();
        benchmark::DoNotOptimize(list.DeleteChecked());
    }
    state.counters["rows_left"] = list.Count();
    std::filesystem::remove(path);
}
BENCHMARK(BM_DeleteCheckedSegments)->Arg(1)->Arg(4096)->Unit(benchmark::kMillisecond);

// Every segment written once (COUNT and three keys per row), into the full file.
void BM_WriteAllSegments(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    std::string path = WriteConfig(count);
    IniFile ini(path);
    std::vector<NetworkSegment> segments = Segments(count, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteNetworkSegments(ini, segments));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteAllSegments)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same into a file that holds no segment yet: every key is appended.
void BM_WriteAllSegmentsIntoNewSection(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    std::string path = WriteConfig(0);
    IniFile ini(path);
    std::vector<NetworkSegment> segments = Segments(count, 3);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << FullConfig(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(WriteNetworkSegments(ini, segments));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteAllSegmentsIntoNewSection)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
