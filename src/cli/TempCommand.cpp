#include "cli/OperationCli.h"

namespace {

// farmpilot-cli temp LOW HIGH: sets the safe temperature window (read as integers).
int RunTemp(CliOptions &options)
{
    std::vector<std::string> leading;
    if (!TakeLeadingArguments(options, 2, leading))
        return 2;
    OperationInputs inputs;
    inputs.lowTemp = leading[0];
    inputs.highTemp = leading[1];
    return RunCliOperation(options, OperationCode::SafeTemperature, inputs);
}

const CliCommandRegistrar kRegistrar("temp", "temp LOW HIGH TARGET... [--service-port PORT]", RunTemp);

} // namespace
