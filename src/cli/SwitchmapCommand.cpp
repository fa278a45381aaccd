/*
 * Walks the forwarding tables of the switches listed in the settings and prints each entry that
 * learned a MAC. The only option accepted is "--port N", and ParseSwitchmapArgs rejects anything
 * else. Both of the walk's text streams go to stderr. A publishGroup callback counts the groups
 * that were walked, and that count decides the exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/Command.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "switchmap/SwitchPortWalk.h"

namespace {

struct SwitchmapArgs {
    // The port stays 0 when "--port" is not given.
    int port = 0;
};

bool ParsePort(const std::string &text, int &port)
{
    // Only unsigned digits are accepted, at most five of them, which keeps std::stoi from
    // overflowing. "99999" parses and then fails the range check, "123456" is refused before stoi,
    // and "-1" is refused by the digit test.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

bool ParseSwitchmapArgs(const std::vector<std::string> &args, SwitchmapArgs &out)
{
    for (size_t i = 0; i < args.size(); ++i) {
        // A "--port" with a missing or bad value falls through to the error, which names the
        // "--port" token. A repeated "--port" overwrites the earlier value.
        if (args[i] == "--port" && i + 1 < args.size() && ParsePort(args[i + 1], out.port)) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "switchmap: unexpected argument %s\n", args[i].c_str());
        return false;
    }
    return true;
}

// Walks the forwarding table of every switch of the switch file, as the program does at
// start-up, and prints each entry that learned a MAC address: switch, port, position and
// MAC, blank-separated. What the walk reports along the way goes to standard error.
int RunSwitchmap(CliOptions &options)
{
    SwitchmapArgs args;
    if (!ParseSwitchmapArgs(options.args, args)) {
        PrintUsage();
        return 2;
    }
    const AppSettings app = LoadCliAppSettings(options);
    // An empty list stops the command before any walk, with the resolved path of the switch file
    // in the message.
    if (app.switchPorts.empty()) {
        std::string path = ResolveSettingsFilePath(app.iniPath, app.switchFile);
        std::fprintf(stderr, "%s: %s\n", path.c_str(),
                     std::string(Tr("no switch ports (missing, unreadable or empty file)",
                                    "没有交换机端口（文件不存在、无法读取或为空）"))
                         .c_str());
        return 1;
    }

    CliLogSink log(options.debug);
    SwitchWalkOptions walk;
    walk.port = args.port;
    auto toStderr = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    walk.streams = {toStderr, toStderr};
    // The group count is computed separately, only for the summary line.
    size_t groups = SplitSwitchGroups(app.switchPorts).size();
    size_t walked = 0;
    // The lambda captures walked by reference. Both live until the end of RunSwitchmap, so the
    // count is complete once WalkSwitchPorts returns.
    walk.publishGroup = [&walked](const SwitchGroup &, const std::vector<SwitchPortEntry> &) { ++walked; };
    std::vector<SwitchPortEntry> table = WalkSwitchPorts(app.switchPorts, log, walk);

    for (const SwitchPortEntry &entry : table) {
        // Entries without a learned MAC are left out of stdout.
        if (!entry.learnedMac.empty())
            std::fputs(FormatMatchedEntry(entry).c_str(), stdout);
    }
    std::fprintf(stderr, "%zu of %zu switch groups walked\n", walked, groups);
    // Returns 0 when at least one group was published. For example, 0 of 3 walked gives exit code
    // 1.
    return walked > 0 ? 0 : 1;
}

const CliCommandRegistrar kRegistrar("switchmap", "switchmap [--port N]", RunSwitchmap);

} // namespace
