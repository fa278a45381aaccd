#pragma once

#include "cli/Command.h"
#include "operations/DeviceOperation.h"
#include "operations/OperationCode.h"

// Runs one operation of the operation dialog over the TARGET arguments left in
// options.args (see CliTargets.h), with the settings of config.ini and the same lines as
// the GUI's log panes on standard error. Takes the shared options out first:
//   --service-port PORT   the device service's port (a simulated farm's)
//   --output-dir DIR      where getlog writes "<address>_log.txt"
// Inputs the operation refuses (an empty voltage, a reversed temperature window, a
// guarded miner command ...) are reported once and nothing is sent.
// Exit code: 0 when every miner succeeded, 1 otherwise, 2 for bad usage.
int RunCliOperation(CliOptions &options, OperationCode code, const OperationInputs &inputs);

// Takes the first `count` arguments of options.args (the operation's own inputs); false
// when there are fewer, after printing the usage.
bool TakeLeadingArguments(CliOptions &options, size_t count, std::vector<std::string> &out);
