/*
 * Entry point of the command-line tool and home of the command registry. Each command file defines
 * a static CliCommandRegistrar, which appends to the function-local vector that Registry returns.
 * main parses the global options wherever they appear and takes the first word that does not start
 * with "--" as the command. It handles --version before --help and fills the config path from
 * FARMPILOT_CONFIG when --config is absent. Finally it dispatches to the command whose name
 * matches, with the remaining arguments in options.args.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "switchmap/SnmpWalk.h"

namespace {

std::vector<CliCommand> &Registry()
{
    // The vector is function-local, so it is built on first use, even when a registrar in another
    // file runs during static initialisation.
    static std::vector<CliCommand> commands;
    return commands;
}

// The option's value is the next word, and i is advanced past it. The call fails when the option
// is the last word.
bool TakeValue(int &i, int argc, char **argv, std::string &out)
{
    if (i + 1 >= argc)
        return false;
    out = argv[++i];
    return true;
}

// Takes the global options out of the argument list wherever they stand; returns false
// on a malformed one.
bool ParseGlobalOptions(int argc, char **argv, CliOptions &options, std::string &command, bool &help,
                        bool &version)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--debug") {
            options.debug = true;
        } else if (arg == "--yes") {
            options.assumeYes = true;
        } else if (arg == "--config") {
            if (!TakeValue(i, argc, argv, options.configPath))
                return false;
        } else if (arg == "--local-address") {
            if (!TakeValue(i, argc, argv, options.localAddress))
                return false;
            options.localAddressGiven = true;
        } else if (arg == "--lang") {
            if (!TakeValue(i, argc, argv, value))
                return false;
            // Only "en" and "cn" are accepted. Any other value makes the whole command line
            // malformed.
            if (value == "en")
                options.language = Language::English;
            else if (value == "cn")
                options.language = Language::Chinese;
            else
                return false;
        } else if (command.empty() && arg.rfind("--", 0) != 0) {
            command = arg;
        } else {
            options.args.push_back(arg);
        }
    }
    return true;
}

} // namespace

CliCommandRegistrar::CliCommandRegistrar(const char *name, const char *usage, CommandFn run)
{
    // Aggregate order is name, usage, run. The usage text is printed by PrintUsage.
    Registry().push_back({name, usage, run});
}

const std::vector<CliCommand> &CliCommands()
{
    return Registry();
}

void PrintUsage(std::FILE *out)
{
    std::fprintf(out,
                 "usage: farmpilot-cli [--config FILE] [--lang en|cn] [--debug] [--yes] [--local-address A]\n"
                 "                     COMMAND [ARGS]\n"
                 "       farmpilot-cli --help | --version\n"
                 "commands:\n");
    // Commands are listed in registration order.
    for (const CliCommand &c : Registry())
        std::fprintf(out, "  farmpilot-cli %s\n", c.usage);
}

int main(int argc, char **argv)
{
    // The SNMP library's global set-up is not thread-safe: before any command starts one.
    InitSnmpLibrary();
    CliOptions options;
    std::string command;
    bool help = false;
    bool version = false;
    if (!ParseGlobalOptions(argc, argv, options, command, help, version)) {
        PrintUsage();
        return 2;
    }
    // --version takes precedence over --help when both are given.
    if (version) {
        std::printf("FarmPilot %s\n", FARMPILOT_VERSION);
        return 0;
    }
    if (help) {
        PrintUsage(stdout);
        return 0;
    }
    if (options.configPath.empty()) {
        // An explicit --config wins over the environment. An unset or empty FARMPILOT_CONFIG is
        // ignored.
        if (const char *env = std::getenv("FARMPILOT_CONFIG"); env && *env)
            options.configPath = env;
    }
    // The registry is searched in order. A missing or unknown command prints the usage and returns
    // 2.
    for (const CliCommand &c : Registry()) {
        if (command == c.name)
            return c.run(options);
    }
    PrintUsage();
    return 2;
}
