#include "cli/OperationCli.h"

namespace {

// farmpilot-cli worker: show the address, URL and user of each miner's first pool.
int RunWorker(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::FirstWorker, {});
}

const CliCommandRegistrar kRegistrar("worker", "worker TARGET... [--service-port PORT]", RunWorker);

} // namespace
