#include "cli/OperationCli.h"

namespace {

// farmpilot-cli restore: restore the miners' factory settings.
int RunRestore(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::Restore, {});
}

const CliCommandRegistrar kRegistrar("restore", "restore TARGET... [--service-port PORT]", RunRestore);

} // namespace
