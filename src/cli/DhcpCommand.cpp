#include "cli/OperationCli.h"

namespace {

// farmpilot-cli dhcp: switch the miners to DHCP.
int RunDhcp(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::Dhcp, {});
}

const CliCommandRegistrar kRegistrar("dhcp", "dhcp TARGET... [--service-port PORT]", RunDhcp);

} // namespace
