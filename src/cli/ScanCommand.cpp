#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliScan.h"
#include "cli/CliSettings.h"
#include "cli/Command.h"
#include "cli/ListPrinter.h"
#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "core/TextFormat.h"
#include "core/UiLanguage.h"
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
    CliSession session(options, LoadCliAppSettings(options));
    int refused = 0;
    if (int failed = ScanIntoList(session, options, args.ranges, args.model, refused))
        return failed;
    PrintDeviceList(session.app.List(), args.json);
    // The scanner logged each refused range; the scan did only part of what was asked.
    return refused > 0 ? 1 : 0;
}

const CliCommandRegistrar kRegistrar("scan", "scan [--model NAME] [--local-address A] [--json] [RANGE ...]",
                                     RunScan);

} // namespace

int ScanIntoList(CliSession &session, const CliOptions &options, const std::vector<std::string> &ranges,
                 const std::string &model, int &refused)
{
    if (!CheckLocalAddress(options))
        return 2;
    Application &app = session.app;
    if (!ranges.empty())
        app.Segments().Load(SegmentsFromRanges(ranges)); // for this run only: nothing is written
    bool allRefused = false;
    refused = CountRefusedRanges(app.Segments().Snapshot(), allRefused);
    if (allRefused)
        return 2;
    if (app.OnScanButton(model) != ScanButtonResult::Started)
        return 1;
    app.WaitForScan();
    return 0;
}
