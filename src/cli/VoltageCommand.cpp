#include "cli/OperationCli.h"

namespace {

// farmpilot-cli voltage V: sets the voltage (units of 100 mV, passed on as typed).
int RunVoltage(CliOptions &options)
{
    std::vector<std::string> leading;
    if (!TakeLeadingArguments(options, 1, leading))
        return 2;
    OperationInputs inputs;
    inputs.voltage = leading[0];
    return RunCliOperation(options, OperationCode::SetVoltage, inputs);
}

const CliCommandRegistrar kRegistrar("voltage", "voltage V TARGET... [--service-port PORT]", RunVoltage);

} // namespace
