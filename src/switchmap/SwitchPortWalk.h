#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "switchmap/SnmpWalk.h"

// Which MAC address each switch port of the switch file has learned: every switch is asked
// for its Q-BRIDGE forwarding table (dot1qTpFdbPort) and each variable whose port matches
// an entry of that switch's group gives the entry its learned MAC. The walk works on its
// own copy of the table, so a reload of the switch file never meets a half-walked table;
// the caller takes the results over (PublishGroup) and drops them when the table it copied
// has been replaced in the meantime.

inline constexpr const char *kFdbPortOid = "1.3.6.1.2.1.17.7.1.2.2.1.2";

// A maximal run of consecutive entries with the same switch address (exact comparison):
// a switch listed in two separate runs is walked once per run.
struct SwitchGroup {
    std::size_t begin = 0;
    std::size_t end = 0; // one past the last entry
};
std::vector<SwitchGroup> SplitSwitchGroups(const std::vector<SwitchPortEntry> &table);

struct SwitchWalkOptions {
    // SNMP parameters of every switch; the defaults are the product's (port 161, the
    // library's time-out and retries). Tests put their agents on a high port.
    int port = 0;
    long timeoutUs = -1;
    int retries = -1;
    std::size_t maxVariables = 0;
    WalkStreams streams = StandardWalkStreams();
    // Called on the walking thread after each group whose walk completed, with the table
    // copy whose entries [group.begin, group.end) now hold their learned MACs.
    std::function<void(const SwitchGroup &group, const std::vector<SwitchPortEntry> &table)> publishGroup;
};

// "<switch> <port> <position> <MAC>\n": the debug line of a matched entry.
std::string FormatMatchedEntry(const SwitchPortEntry &entry);

// Walks every group of `table` in file order, the last one included, and returns the table
// with the learned MACs found. A group whose walk fails (no session, no answer, an error,
// an OID that does not increase, a walk cut off) keeps no MAC and gets one debug line; the
// next group is walked all the same. Afterwards every entry with a learned MAC gets its
// FormatMatchedEntry line in the debug log. Blocking: one session and one request at a
// time; `stop` ends it between two requests (nothing of the unfinished group is kept, and
// no matched lines are written).
std::vector<SwitchPortEntry> WalkSwitchPorts(std::vector<SwitchPortEntry> table, ILogSink &log,
                                             const SwitchWalkOptions &options, std::stop_token stop = {});
