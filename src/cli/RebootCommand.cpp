#include "cli/OperationCli.h"

namespace {

// farmpilot-cli reboot: reboot the miners (service code 11, JSON "reboot" as fallback).
int RunReboot(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::Reboot, {});
}

const CliCommandRegistrar kRegistrar("reboot", "reboot TARGET... [--service-port PORT]", RunReboot);

} // namespace
