#include <atomic>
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
#include "operations/OperationRunner.h"
#include "operations/PoolConfig.h"

namespace {

// farmpilot-cli pools: writes the POOLS section of config.ini to each target (code 7),
// each worker name with its slot's suffix. The status lines of the pool dialog go to the
// operation log; the pool texts and the per-miner verdicts to the debug log (--debug).
int RunPools(CliOptions &options)
{
    std::string portText;
    bool portGiven = false;
    int servicePort = 0;
    if (!TakeCliOption(options.args, "--service-port", portText, portGiven) ||
        (portGiven && !ParseCliPort(portText, servicePort))) {
        PrintUsage();
        return 2;
    }
    CliSession session(options, LoadCliAppSettings(options));
    DeviceList &list = session.app.List();
    std::string error;
    if (!LoadCliTargets(options.args, list, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::vector<PoolSlot> slots;
    for (int n = 1; n <= kPoolSlotCount; ++n)
        slots.push_back(ReadPoolSlot(session.app.Ini(), n));

    CliLogSink &log = session.log;
    DeviceCommandContext context{NetContext{log, session.prompt, servicePort}};
    context.timeoutMs = session.app.Settings().timeout;
    PoolOperation operation(context, slots,
                            [&log](const std::string &line) { log.AppendLogLine(line, false); });
    std::atomic<bool> running{true};
    OperationRunResult result = RunOperation(list, operation, running, std::stop_token());
    log.AppendLogLine(PoolOperation::Summary(result.succeeded, result.failed), result.failed > 0);
    return result.failed == 0 && result.succeeded > 0 ? 0 : 1;
}

const CliCommandRegistrar kRegistrar("pools", "pools TARGET... [--service-port PORT]", RunPools);

} // namespace
