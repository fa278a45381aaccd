#include "cli/OperationCli.h"

namespace {

// farmpilot-cli blink: flash the miners' LEDs one after the other, again and again until Ctrl-C.
int RunBlink(CliOptions &options)
{
    return RunCliOperation(options, OperationCode::Blink, {});
}

const CliCommandRegistrar kRegistrar("blink", "blink TARGET... [--service-port PORT]", RunBlink);

} // namespace
