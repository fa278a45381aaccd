#include <cstdio>
#include <string>

#include "cli/CliSession.h"
#include "cli/CliSettings.h"
#include "cli/Command.h"
#include "cli/ListPrinter.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/ListImport.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "discovery/Evaluate.h"

namespace {

struct EvaluateArgs {
    std::string file;
    bool json = false;
    bool probe = false;
};

bool ParseEvaluateArgs(const std::vector<std::string> &args, EvaluateArgs &out)
{
    for (const std::string &arg : args) {
        if (arg == "--json")
            out.json = true;
        else if (arg == "--probe")
            out.probe = true;
        else if (arg.rfind("--", 0) == 0 || !out.file.empty())
            return false;
        else
            out.file = arg;
    }
    return !out.file.empty();
}

// Loads a device-list CSV, judges it with the floors and aging time of config.ini and
// prints it the way scan does: the list on standard output, the counters on standard error.
// --probe asks each miner of unrecognised model, at the address in its row, for its error file.
int RunEvaluate(CliOptions &options)
{
    EvaluateArgs args;
    if (!ParseEvaluateArgs(options.args, args)) {
        PrintUsage();
        return 2;
    }
    CliSession session(options, LoadCliAppSettings(options));
    DeviceList &list = session.app.List();
    ImportResult imported = ImportDeviceListFile(list, args.file);
    if (!imported.ok) {
        std::fprintf(stderr, "%s\n", imported.error.c_str());
        return 1;
    }
    EvaluateOptions evaluateOptions;
    evaluateOptions.tdOneLowest = ReadTdOneLowest(session.app.Ini());
    if (args.probe)
        evaluateOptions.probe =
            ProbeSideBySide(list, MakeDeviceErrorFileProbe(NetContext{session.log, session.prompt}));
    EvaluateDeviceList(list, session.app.Settings(), evaluateOptions);

    PrintDeviceList(list, args.json);
    return 0;
}

const CliCommandRegistrar kRegistrar("evaluate", "evaluate FILE [--probe] [--json]", RunEvaluate);

} // namespace
