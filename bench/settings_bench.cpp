#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/SettingsStore.h"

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

} // namespace

BENCHMARK_MAIN();
