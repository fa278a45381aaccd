#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/UiLanguage.h"

// What every command gets: the global options, already taken out of the argument list,
// and the arguments that follow the command name (its own options included).
struct CliOptions {
    std::string configPath;           // --config, else FARMPILOT_CONFIG, else next to the program
    std::optional<Language> language; // --lang en|cn, for this run only
    bool debug = false;               // --debug: the debug log goes to standard error
    bool assumeYes = false;           // --yes: confirmations are answered yes
    std::string localAddress;         // --local-address
    bool localAddressGiven = false;
    std::vector<std::string> args;
};

// A command returns the process exit code: 0 success, 1 failure, 2 usage error.
using CommandFn = int (*)(CliOptions &options);

struct CliCommand {
    const char *name;
    const char *usage; // one line, after "farmpilot-cli "
    CommandFn run;
};

// Each command file registers itself with a static CliCommandRegistrar.
struct CliCommandRegistrar {
    CliCommandRegistrar(const char *name, const char *usage, CommandFn run);
};

const std::vector<CliCommand> &CliCommands();
void PrintUsage(std::FILE *out = stderr);
