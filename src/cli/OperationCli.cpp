/*
 * Shared runner for the per-miner operation commands. It strips the shared options, loads the
 * targets into the application's device list and rejects bad inputs once before any miner is
 * contacted. It then builds the operation settings from the live settings and runs the operation
 * over the list, with a SIGINT handler only during blink.
 */
#include "cli/OperationCli.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli/CliSession.h"
#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/CliTargets.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "net/ApiClient.h"
#include "net/ServicePacket.h"
#include "operations/OperationRunner.h"

namespace {

// Cleared by SIGINT: a blink run ends after the miner it is working on.
std::atomic<bool> g_running{true};
// The flag is written from a signal handler, which is well defined only for lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int)
{
    g_running.store(false);
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

// The checks of the inputs that do not depend on the miner, made once before anything
// is sent; the message, or an empty text.
std::string RefuseInputs(OperationCode code, const OperationInputs &inputs, int rowCount)
{
    switch (code) {
    case OperationCode::SetVoltage:
        if (inputs.voltage.empty())
            return std::string(Tr("Valtage not set up！", "没有设置电压！"));
        return VoltageRefusal(inputs.voltage);
    case OperationCode::SafeTemperature:
        if (inputs.lowTemp.empty() || inputs.highTemp.empty())
            return "Temperature not set up!";
        // Only a reversed window is refused; equal bounds pass, for example low 60 and high 60,
        // since 60 > 60 is false.
        if (ParseAtoi(inputs.lowTemp) > ParseAtoi(inputs.highTemp))
            return std::string(
                Tr("The lowest temperature is too high,please reset it!", "低温大于高温请重设"));
        return {};
    case OperationCode::SystemCommand:
        if (inputs.systemCommand.empty())
            return "No cmd setting up!";
        if (inputs.systemCommand.size() > kServiceMaxText)
            return std::string(Tr("The command is too long: at most 1023 bytes", "命令过长：最多1023个字节"));
        return {};
    case OperationCode::MinerCommand:
        return MinerCommandRefusal(inputs.minerCommand, inputs.minerArgument, rowCount);
    default:
        return {};
    }
}

} // namespace

bool TakeLeadingArguments(CliOptions &options, size_t count, std::vector<std::string> &out)
{
    // Fewer than count words, or an option where an input was expected, prints the usage; a count
    // of 0 always succeeds.
    if (options.args.size() < count || (count > 0 && options.args[0].rfind("--", 0) == 0)) {
        PrintUsage();
        return false;
    }
    out.assign(options.args.begin(), options.args.begin() + static_cast<long>(count));
    options.args.erase(options.args.begin(), options.args.begin() + static_cast<long>(count));
    return true;
}

int RunCliOperation(CliOptions &options, OperationCode code, const OperationInputs &inputs)
{
    std::string portText, outputDir;
    bool portGiven = false, dirGiven = false;
    int servicePort = 0;
    // Both options are taken out before the targets are parsed, so LoadCliTargets sees only the
    // remaining words; --output-dir is accepted only for getlog.
    if (!TakeCliOption(options.args, "--service-port", portText, portGiven) ||
        (portGiven && !ParseCliPort(portText, servicePort)) ||
        !TakeCliOption(options.args, "--output-dir", outputDir, dirGiven) ||
        (dirGiven && code != OperationCode::GetLog)) {
        PrintUsage();
        return 2;
    }
    CliSession session(options, LoadCliAppSettings(options));
    Application &app = session.app;
    DeviceList &list = app.List();
    std::string error;
    if (!LoadCliTargets(options.args, list, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The inputs are checked once against the row count, so a refused input means nothing is sent
    // to any miner.
    if (std::string refusal = RefuseInputs(code, inputs, list.RowCount()); !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 1;
    }

    IniFile &ini = app.Ini();
    const LiveSettings &live = app.Settings();
    DeviceOperationSettings settings;
    settings.timeoutMs = live.timeout;
    settings.apiPort = ApiPortFromSetting(live.listenPort);
    settings.servicePort = servicePort;
    settings.aging = live.aging;
    settings.blinkInterval = live.blinkInterval;
    // Without --output-dir, logs go to a directory derived from the settings file's path.
    settings.logDirectory = dirGiven ? outputDir : DeviceLogDirectory(app.App().iniPath);
    // The callback holds ini by reference, so it depends on session outliving the operation run.
    settings.rememberSystemCommand = [&ini](const std::string &command) { WriteExecSysCmd(ini, command); };

    FixedOperationInputs fixedInputs(inputs);
    DeviceOperation operation(code, list, fixedInputs, std::move(settings), session.log, session.prompt);
    // The handler is installed only around the run and reset to the default afterwards, so Ctrl+C
    // before or after the run ends the program normally.
    if (code == OperationCode::Blink)
        std::signal(SIGINT, OnInterrupt);
    OperationRunResult result = RunOperation(list, operation, g_running, std::stop_token());
    if (code == OperationCode::Blink)
        std::signal(SIGINT, SIG_DFL);
    // Exit 0 needs at least one success and no failure, so a run with 0 succeeded and 0 failed
    // returns 1.
    return result.failed == 0 && result.succeeded > 0 ? 0 : 1;
}
