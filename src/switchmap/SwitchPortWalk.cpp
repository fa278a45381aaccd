/*
 * Splits the switch table into runs of entries sharing a switch address, walks each run's switch
 * over SNMP and writes learned MACs into a scratch copy of that run, which is copied back only
 * when the walk completed. WalkSwitchPorts walks the groups in order and checks the stop token
 * between them. It hands each completed group to publishGroup and finally logs one line per entry
 * with a MAC.
 */
#include "switchmap/SwitchPortWalk.h"

#include <optional>
#include <span>

#include "switchmap/WalkVariable.h"

namespace {

// Walks one group's switch and matches into a scratch copy of its entries, which replaces
// the group only when the walk completed: a switch that stops answering half-way or
// answers out of order says nothing reliable about its ports.
bool WalkGroup(std::vector<SwitchPortEntry> &table, const SwitchGroup &group, ILogSink &log,
               const SwitchWalkOptions &options, std::stop_token stop)
{
    // Every group holds at least one entry (SplitSwitchGroups opens each with one), so front()
    // below is valid.
    std::vector<SwitchPortEntry> scratch(table.begin() + static_cast<std::ptrdiff_t>(group.begin),
                                         table.begin() + static_cast<std::ptrdiff_t>(group.end));
    SnmpWalkTarget target;
    target.peer = scratch.front().switchAddress;
    target.port = options.port;
    target.timeoutUs = options.timeoutUs;
    target.retries = options.retries;
    target.maxVariables = options.maxVariables;
    // Matches only against the scratch run, so a MAC never reaches another switch's group.
    auto onVariable = [&scratch](std::string_view printed) {
        if (std::optional<WalkVariable> variable = InterpretWalkVariable(printed))
            MatchWalkVariable(*variable, scratch);
    };
    WalkEnd end = WalkSubtree(target, kFdbPortOid, onVariable, options.streams, stop);
    if (end != WalkEnd::Completed) {
        // A stop request is no switch fault, so only other ends get a debug line.
        if (end != WalkEnd::Stopped)
            log.AppendDebugLine("Switch " + target.peer + " skipped: " + WalkEndText(end) + "\n", false);
        return false;
    }
    // Group ranges stay valid because entries are only overwritten, never added or removed.
    std::move(scratch.begin(), scratch.end(), table.begin() + static_cast<std::ptrdiff_t>(group.begin));
    return true;
}

} // namespace

std::vector<SwitchGroup> SplitSwitchGroups(const std::vector<SwitchPortEntry> &table)
{
    std::vector<SwitchGroup> groups;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Compares with the group's first entry: addresses A, A, B, A give {0,2}, {2,3}, {3,4}.
        if (groups.empty() || table[i].switchAddress != table[groups.back().begin].switchAddress)
            groups.push_back({i, i + 1});
        else
            groups.back().end = i + 1;
    }
    return groups;
}

std::string FormatMatchedEntry(const SwitchPortEntry &entry)
{
    return entry.switchAddress + " " + entry.port + " " + entry.position + " " + entry.learnedMac + "\n";
}

std::vector<SwitchPortEntry> WalkSwitchPorts(std::vector<SwitchPortEntry> table, ILogSink &log,
                                             const SwitchWalkOptions &options, std::stop_token stop)
{
    for (const SwitchGroup &group : SplitSwitchGroups(table)) {
        if (stop.stop_requested())
            return table;
        if (WalkGroup(table, group, log, options, stop) && options.publishGroup)
            options.publishGroup(group, table);
    }
    // A stop after the last group's walk still skips the matched-entry lines.
    if (stop.stop_requested())
        return table;
    for (const SwitchPortEntry &entry : table) {
        if (!entry.learnedMac.empty())
            log.AppendDebugLine(FormatMatchedEntry(entry), false);
    }
    return table;
}
