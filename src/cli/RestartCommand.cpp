#include "cli/OperationCli.h"

namespace {

// farmpilot-cli restart: restart the mining program (service code 10, JSON "restart" as fallback).
int RunRestart(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::Restart, {});
}

const CliCommandRegistrar kRegistrar("restart", "restart TARGET... [--service-port PORT]", RunRestart);

} // namespace
