#include "cli/OperationCli.h"

namespace {

// farmpilot-cli delname: delete the miners' device names.
int RunDelName(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::DeleteName, {});
}

const CliCommandRegistrar kRegistrar("delname", "delname TARGET... [--service-port PORT]", RunDelName);

} // namespace
