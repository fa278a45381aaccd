#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliScan.h"
#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/Command.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/ListImport.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "discovery/Evaluate.h"
#include "discovery/ModelCatalogue.h"
#include "factory/DataExport.h"
#include "net/NetContext.h"
#include "net/ServiceExchange.h"

namespace {

struct ExportArgs {
    std::string file;
    std::string list;
};

bool ParseExportArgs(const std::vector<std::string> &args, ExportArgs &out)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--list" && i + 1 < args.size() && !args[i + 1].empty()) {
            out.list = args[++i];
        } else if (args[i].rfind("--", 0) != 0 && out.file.empty() && !args[i].empty()) {
            out.file = args[i];
        } else {
            std::fprintf(stderr, "export: unexpected argument %s\n", args[i].c_str());
            return false;
        }
    }
    return !out.file.empty();
}

// The list loaded from a CSV as "Import File" loads it: rows replaced, then judged with the
// settings of config.ini.
bool LoadList(const std::string &path, Application &app)
{
    ImportResult imported = ImportDeviceListFile(app.List(), path);
    if (!imported.ok) {
        std::fprintf(stderr, "%s\n", imported.error.c_str());
        return false;
    }
    app.ReEvaluate();
    return true;
}

// "Export File" without the dialog: scans the configured segments (or loads --list), then
// writes FILE with a serial number for every miner that qualifies and sends each number to
// its miner. The daily counter of config.ini moves on as in the program.
int RunExport(CliOptions &options)
{
    ExportArgs args;
    if (!ParseExportArgs(options.args, args)) {
        PrintUsage();
        return 2;
    }
    CliSession session(options, LoadCliAppSettings(options));
    Application &app = session.app;
    int refused = 0;
    if (!args.list.empty()) {
        if (!LoadList(args.list, app))
            return 1;
    } else if (int failed = ScanIntoList(session, options, {}, "ALL", refused)) {
        return failed;
    }

    std::chrono::year_month_day today = LocalToday();
    SerialCounter counter(app.Ini(), SeedSerialCounter(app.Ini(), today));
    IPrompt &prompt = session.prompt;
    NetContext context{session.log, prompt};
    DeviceList &list = app.List();
    auto send = [&context](const std::string &address, const std::string &commandLine) {
        RunDeviceCommand(context, address, commandLine);
    };
    ExportResult result = ExportDeviceList(list, args.file, counter, today, send, prompt);
    if (!result.written)
        return 1;
    std::fprintf(stderr, "%s: %d rows, %d serial numbers\n", args.file.c_str(), result.rows, result.serials);
    // Segments the scan refused are missing from the file.
    return refused > 0 ? 1 : 0;
}

const CliCommandRegistrar kRegistrar("export", "export FILE [--list CSV]", RunExport);

} // namespace
