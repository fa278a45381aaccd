#include "cli/OperationCli.h"

namespace {

// farmpilot-cli exec CMD: runs a shell command on every miner and prints its output;
// the command is remembered as EXECSYSCMD, as the dialog does.
int RunExec(CliOptions &options)
{
    std::vector<std::string> leading;
    if (!TakeLeadingArguments(options, 1, leading))
        return 2;
    OperationInputs inputs;
    inputs.systemCommand = leading[0];
    return RunCliOperation(options, OperationCode::SystemCommand, inputs);
}

const CliCommandRegistrar kRegistrar("exec", "exec CMD TARGET... [--service-port PORT]", RunExec);

} // namespace
