#include <cstdio>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "cli/CliScan.h"
#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/Command.h"
#include "cli/ListPrinter.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "discovery/LocalAddress.h"
#include "discovery/ScanRange.h"
#include "discovery/Scanner.h"

namespace {

struct ScanArgs {
    std::string model = "ALL";
    bool json = false;
    std::vector<std::string> ranges;
};

bool ParseScanArgs(const std::vector<std::string> &args, ScanArgs &out)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            out.json = true;
        } else if (args[i] == "--model") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fprintf(stderr, "scan: --model needs a model name (or ALL)\n");
                return false;
            }
            out.model = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            std::fprintf(stderr, "scan: unknown option %s\n", args[i].c_str());
            return false;
        } else {
            out.ranges.push_back(args[i]);
        }
    }
    return true;
}

// --local-address replaces the detected address; an empty value means none, so nothing
// is queried. Anything else must be a dotted IPv4 address.
bool ResolveLocalAddress(const CliOptions &options, std::string &address)
{
    if (!options.localAddressGiven) {
        address = FindLocalAddress();
        return true;
    }
    in_addr parsed{};
    if (!options.localAddress.empty() && inet_pton(AF_INET, options.localAddress.c_str(), &parsed) != 1) {
        std::fprintf(stderr, "scan: --local-address %s is not an IPv4 address\n",
                     options.localAddress.c_str());
        return false;
    }
    address = options.localAddress;
    return true;
}

// Ranges on the command line replace the configured segments for this run, all checked.
std::vector<NetworkSegment> SegmentsFromRanges(const std::vector<std::string> &ranges)
{
    std::vector<NetworkSegment> segments;
    for (const std::string &range : ranges)
        segments.push_back({range, "", true});
    return segments;
}

// How many checked segments the scanner will refuse. When it refuses them all, nothing
// would be scanned: their reasons are printed here and the run is a usage error.
int CountRefusedRanges(const std::vector<NetworkSegment> &segments, bool &allRefused)
{
    int checked = 0;
    int refused = 0;
    std::vector<std::string> lines;
    for (const NetworkSegment &segment : segments) {
        if (!segment.checked)
            continue;
        ++checked;
        std::string reason;
        if (!ParseScanRange(segment.range, &reason)) {
            ++refused;
            lines.push_back(FormatWithText(Tr("Range %s skipped: ", "网段%s已跳过："), segment.range) +
                            reason);
        }
    }
    allRefused = checked > 0 && refused == checked;
    if (allRefused) {
        for (const std::string &line : lines)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    return refused;
}

// Scans the checked segments of config.ini (or the ranges given), then prints the list on
// standard output and the counters on standard error, as evaluate does.
int RunScan(CliOptions &options)
{
    ScanArgs args;
    if (!ParseScanArgs(options.args, args)) {
        PrintUsage();
        return 2;
    }
    const AppSettings app = LoadCliAppSettings(options);
    DeviceList list;
    int refused = 0;
    if (int failed = ScanIntoList(options, app, args.ranges, args.model, list, refused))
        return failed;
    PrintDeviceList(list, args.json);
    // The scanner logged each refused range; the scan did only part of what was asked.
    return refused > 0 ? 1 : 0;
}

const CliCommandRegistrar kRegistrar("scan", "scan [--model NAME] [--local-address A] [--json] [RANGE ...]",
                                     RunScan);

} // namespace

int ScanIntoList(const CliOptions &options, const AppSettings &app, const std::vector<std::string> &ranges,
                 const std::string &model, DeviceList &list, int &refused)
{
    ScanRequest request;
    if (!ResolveLocalAddress(options, request.localAddress))
        return 2;
    IniFile ini(app.iniPath);
    ReadWindowSettings(ini, request.settings, request.segments);
    if (!ranges.empty())
        request.segments = SegmentsFromRanges(ranges);
    request.modelFilter = model;
    request.tdOneLowest = ReadTdOneLowest(ini);
    request.switchPorts = app.switchPorts;
    bool allRefused = false;
    refused = CountRefusedRanges(request.segments, allRefused);
    if (allRefused)
        return 2;

    CliLogSink log(options.debug);
    CliPrompt prompt(options.assumeYes);
    NullProgress progress;
    Scanner scanner(list, log, prompt, progress);
    if (scanner.OnScanButton(request) != ScanButtonResult::Started)
        return 1;
    scanner.WaitUntilFinished();
    return 0;
}
