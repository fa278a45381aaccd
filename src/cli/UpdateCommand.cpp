/*
 * Runs a package update over the targets named on the command line. RunUpdateCommand parses two
 * optional ports, takes the package path as the first positional argument, and loads the remaining
 * arguments into the session's device list. It then checks the package name and refuses to start
 * when the UpdateRunClaim is not held. SIGINT is routed to OnUpdateInterrupt only while RunUpdate
 * runs, and RunUpdate reads g_running.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli/CliSession.h"
#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/CliTargets.h"
#include "cli/Command.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "update/PackageCheck.h"
#include "update/UpdateTransfer.h"

namespace {

// Cleared by SIGINT: the run ends after the miner it is working on, as the dialog's stop.
std::atomic<bool> g_running{true};

extern "C" void OnUpdateInterrupt(int)
{
    // The signal handler only stores to the atomic flag. RunUpdate notices the change and stops.
    g_running.store(false);
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends the program at once
}

// An absent option succeeds and leaves port at the caller's default. An option that is present but
// badly formed fails.
bool ParsePortOption(std::vector<std::string> &args, const char *name, int &port)
{
    std::string text;
    bool found = false;
    if (!TakeCliOption(args, name, text, found))
        return false;
    if (!found)
        return true;
    return ParseCliPort(text, port);
}

// farmpilot-cli update PACKAGE TARGET...: the update dialog's run over the targets.
int RunUpdateCommand(CliOptions &options)
{
    // Without options, the service port is 0 and the transfer port is kTransferPort.
    int servicePort = 0, transferPort = kTransferPort;
    if (!ParsePortOption(options.args, "--service-port", servicePort) ||
        !ParsePortOption(options.args, "--transfer-port", transferPort) || options.args.size() < 2 ||
        options.args[0].rfind("--", 0) == 0) {
        PrintUsage();
        return 2;
    }
    const std::string path = options.args[0];
    // The package path is removed so that args holds only the targets for LoadCliTargets.
    options.args.erase(options.args.begin());
    CliSession session(options, LoadCliAppSettings(options));
    DeviceList &list = session.app.List();
    std::string error;
    if (!LoadCliTargets(options.args, list, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    CliPrompt &prompt = session.prompt;
    // Any nonzero result from CheckUpdateFileName counts as a failed name check.
    if (CheckUpdateFileName(path) != 0) {
        prompt.Show(NameCheckFailedText(), "Info");
        return 1;
    }
    // The claim object stays alive until the function returns.
    UpdateRunClaim claim;
    if (!claim.Held()) {
        std::fprintf(stderr, "farmpilot-cli update: another update is running\n");
        return 1;
    }
    UpdateContext context{NetContext{session.log, prompt, servicePort}, session.app.Settings().timeout,
                          ReadUpdateTimeout(session.app.Ini()), transferPort};
    RunCounts counts;
    std::signal(SIGINT, OnUpdateInterrupt);
    RunUpdate(context, list, path, g_running, counts);
    // The default SIGINT behaviour is restored once the run is over.
    std::signal(SIGINT, SIG_DFL);
    // For example, 3 successes and 0 failures give 0. No success at all, such as a run interrupted
    // before its first miner, gives 1.
    return counts.failure.load() == 0 && counts.success.load() > 0 ? 0 : 1;
}

const CliCommandRegistrar kRegistrar("update",
                                     "update PACKAGE TARGET... [--service-port PORT] [--transfer-port PORT]",
                                     RunUpdateCommand);

} // namespace
