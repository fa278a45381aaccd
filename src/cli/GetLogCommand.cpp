#include "cli/OperationCli.h"

namespace {

// farmpilot-cli getlog: download each miner's log into ADDRESS_log.txt.
int RunGetLog(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::GetLog, {});
}

const CliCommandRegistrar kRegistrar("getlog", "getlog TARGET... [--service-port PORT] [--output-dir DIR]",
                                     RunGetLog);

} // namespace
