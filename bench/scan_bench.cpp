// Scan throughput against simulated miners on loopback: one healthy /24 (20 runs), one
// mixed /24, and 40 segments of 254 miners. Every address is under 127.0.0.0/8 and the
// local address is a loopback one, so nothing leaves the machine.
//
// usage: bench_scan_bench [--quick] [--nmap]   (--nmap also times nmap -sT -p 4029 over the 40 segments)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "core/UiLanguage.h"
#include "discovery/Scanner.h"
#include "minersim/Farm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prints the question to stderr and answers Cancel, so a prompt during a scan shows up in the
// output and blocks nothing.
class SilentPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view text, std::string_view, Buttons) override
    {
        std::fprintf(stderr, "prompt: %.*s\n", static_cast<int>(text.size()), text.data());
        return Answer::Cancel;
    }
};

// ru_maxrss is in kilobytes on Linux; integer division truncates to whole MiB.
long PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Reads the resident page count, the second field of /proc/self/statm, and treats each page as 4
// KiB: 51200 pages give 51200 * 4 / 1024 = 200 MiB. An unreadable or unparsable file gives 0.
long CurrentRssMiB()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4 / 1024;
}

// Starts the farm and waits up to 30 s for every miner to listen; either failure exits the process
// with 1, since later timings would mean nothing. A farm notice is printed but does not stop the
// run.
std::unique_ptr<minersim::Farm> StartFarm(std::vector<minersim::MinerSpec> miners)
{
    minersim::FarmConfig config;
    config.miners = std::move(miners);
    config.reportPort = 0;
    config.lingerMs = 100;
    auto farm = std::make_unique<minersim::Farm>(config);
    std::string error;
    if (!farm->Start(&error) || !farm->WaitListening(std::chrono::seconds(30))) {
        std::fprintf(stderr, "farm did not start: %s\n", error.c_str());
        std::exit(1);
    }
    if (!farm->Notice().empty())
        std::fprintf(stderr, "farm: %s\n", farm->Notice().c_str());
    return farm;
}

std::vector<minersim::MinerSpec> Segment(const std::string &prefix, int count = 254)
{
    std::vector<minersim::MinerSpec> miners;
    for (int host = 1; host <= count; ++host) {
        minersim::MinerSpec spec;
        spec.address = prefix + "." + std::to_string(host);
        spec.model = "QR-A3";
        miners.push_back(spec);
    }
    return miners;
}

struct ScanRun {
    double seconds = 0;
    int rows = 0;
};

// Each scan fills a fresh DeviceList, so rows counts only what this scan found; the time runs from
// the button press to WaitUntilFinished. A scan that does not start exits the process with 1.
ScanRun Scan(const std::vector<std::string> &ranges, const std::string &localAddress)
{
    DeviceList list;
    NullLogSink log;
    SilentPrompt prompt;
    NullProgress progress;
    Scanner scanner(list, log, prompt, progress);
    ScanRequest request;
    for (const std::string &range : ranges)
        request.segments.push_back({range, "", true});
    request.localAddress = localAddress;
    request.settings.timeout = 100;
    auto start = Clock::now();
    if (scanner.OnScanButton(request) != ScanButtonResult::Started) {
        std::fprintf(stderr, "scan did not start\n");
        std::exit(1);
    }
    scanner.WaitUntilFinished();
    return {std::chrono::duration<double>(Clock::now() - start).count(), list.RowCount()};
}

constexpr double kPacingFloorSeconds = 0.254; // 254 starts, 1 ms apart

void HealthySlash24(int runs)
{
    auto farm = StartFarm(Segment("127.67.1"));
    double best = 1e9, worst = 0, sum = 0;
    int complete = 0;
    for (int i = 0; i < runs; ++i) {
        // The local address is the segment's own .254, which also lies inside the scanned range.
        ScanRun run = Scan({"127.67.1.1-254"}, "127.67.1.254");
        complete += run.rows == 254 ? 1 : 0;
        best = std::min(best, run.seconds);
        worst = std::max(worst, run.seconds);
        sum += run.seconds;
    }
    // The last figure is the mean over the pacing floor: a mean of 0.381 s gives 0.381 / 0.254 =
    // 1.50.
    std::printf("healthy /24: %d of %d runs found all 254; wall min %.3f s, mean %.3f s, max %.3f s; "
                "mean / pacing floor = %.2f\n",
                complete, runs, best, sum / runs, worst, sum / runs / kPacingFloorSeconds);
}

void MixedSlash24()
{
    std::vector<minersim::MinerSpec> miners = Segment("127.67.2");
    for (std::size_t i = 0; i < miners.size(); ++i) {
        // The index modulo 4 picks one of four cases in turn; only case 1 leaves nothing
        // listening, which is indices 1, 5, …, 253, 64 miners, and 254 - 64 gives the 190 rows the
        // report expects.
        switch (i % 4) {
        case 0: // silent on both ports
            miners[i].jsonFault = minersim::Fault::Silent;
            miners[i].serviceFault = minersim::Fault::Silent;
            break;
        case 1: // nothing listens
            miners[i].jsonFault = minersim::Fault::Refuse;
            miners[i].serviceFault = minersim::Fault::Refuse;
            break;
        case 2: // only the service port answers
            miners[i].jsonFault = minersim::Fault::Refuse;
            break;
        default:
            break;
        }
    }
    auto farm = StartFarm(miners);
    ScanRun run = Scan({"127.67.2.1-254"}, "127.67.2.254");
    // Silent miners still accept on the service port, so they are listed as of unknown model.
    std::printf("mixed /24: %d rows (expected 190: healthy, service-only and silent); wall %.3f s = %.1f x "
                "pacing floor\n",
                run.rows, run.seconds, run.seconds / kPacingFloorSeconds);
}

// Forty segments, 127.68.0 to 127.68.39, give 40 * 254 = 10160 miners, all in one farm and scanned
// in one request.
void FortySegments(bool withNmap)
{
    std::vector<minersim::MinerSpec> miners;
    std::vector<std::string> ranges;
    for (int s = 0; s < 40; ++s) {
        std::string prefix = "127.68." + std::to_string(s);
        std::vector<minersim::MinerSpec> segment = Segment(prefix);
        miners.insert(miners.end(), segment.begin(), segment.end());
        ranges.push_back(prefix + ".1-254");
    }
    auto farm = StartFarm(miners);
    // Taken after the farm has started and before the scan, so it is the farm's share of the peak
    // printed later.
    long farmRss = CurrentRssMiB();
    ScanRun run = Scan(ranges, "127.68.0.254");
    std::printf("40 segments: %d of %zu miners found; wall %.2f s; peak RSS %ld MiB (farm alone %ld MiB)\n",
                run.rows, miners.size(), run.seconds, PeakRssMiB(), farmRss);
    if (withNmap) {
        auto start = Clock::now();
        // grep -c sends its count of open ports to stderr, keeping stdout to the report lines; rc
        // is printed as std::system returned it.
        int rc = std::system("nmap -sT -n -Pn -p 4029 -oG - 127.68.0-39.1-254 | grep -c '4029/open' 1>&2");
        std::printf("nmap -sT -p 4029 over the same addresses: %.2f s (exit %d)\n",
                    std::chrono::duration<double>(Clock::now() - start).count(), rc);
    }
}

} // namespace

// Flags may come in any order and unknown ones are ignored; --quick cuts the healthy runs to 3 and
// leaves out the forty segments, so --nmap then has no effect.
int main(int argc, char **argv)
{
    bool quick = false, nmap = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        nmap = nmap || std::strcmp(argv[i], "--nmap") == 0;
    }
    SetUiLanguage(Language::English);
    HealthySlash24(quick ? 3 : 20);
    MixedSlash24();
    if (!quick)
        FortySegments(nmap);
    return 0;
}
