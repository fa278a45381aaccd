#include "cli/OperationCli.h"
#include "operations/DeviceCommands.h"

namespace {

// A word that names miners rather than being the command's argument.
bool LooksLikeTarget(const std::string &word)
{
    if (word.rfind("--", 0) == 0 || IsDottedIpv4(word))
        return true;
    size_t dash = word.find('-');
    return dash != std::string::npos && IsDottedIpv4(word.substr(0, dash));
}

// farmpilot-cli miner CMD [ARG]: sends a command to the mining program and prints the
// reply. ARG is the word after CMD unless that word is already a target.
int RunMiner(CliOptions &options)
{
    std::vector<std::string> leading;
    if (!TakeLeadingArguments(options, 1, leading))
        return 2;
    OperationInputs inputs;
    inputs.minerCommand = leading[0];
    if (options.args.size() >= 2 && !LooksLikeTarget(options.args[0])) {
        inputs.minerArgument = options.args[0];
        options.args.erase(options.args.begin());
    }
    return RunCliOperation(options, OperationCode::MinerCommand, inputs);
}

const CliCommandRegistrar kRegistrar("miner", "miner CMD [ARG] TARGET... [--service-port PORT]", RunMiner);

} // namespace
