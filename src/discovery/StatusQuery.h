#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"

// What every status query of one scan shares. Read-only while the scan runs; the
// referenced objects outlive the scan.
struct QueryContext {
    QueryContext(DeviceList &list_, ILogSink &log_, IPrompt &prompt_)
        : list(list_), log(log_), prompt(prompt_)
    {
    }

    DeviceList &list;
    ILogSink &log;
    IPrompt &prompt;
    std::string modelFilter = "ALL";
    int timeoutMs = 100;   // TIMEOUT: the connect time-out
    int listenPort = 4029; // LISTENPORT as stored
    std::vector<SwitchPortEntry> switchPorts;
    // Bounds one whole reply on top of the 2000 ms per read, so a miner that trickles its
    // reply a byte at a time cannot hold its worker (and so the segment) for 63 reads.
    std::chrono::milliseconds exchangeDeadline{5000};
    // The scan job's stop: a query that sees it adds no row, and its waits wake at once.
    std::stop_token stop;
};

// One address to query, with the MAC the neighbour table gave for it (or empty).
struct QueryTarget {
    std::string address;
    std::string mac;
    // Asked once more when the miner named no MAC itself: the query's own connection has
    // made the kernel resolve the neighbour by then. Empty outside the local /24.
    std::function<std::string()> lookupMacAgain;
};

// Asks one address for its state over the command port (falling back to the service
// port) and inserts at most one row. Runs on a scan worker; blocks for at most two
// attempts of a few seconds each.
void QueryMiner(const QueryContext &context, const QueryTarget &target);

// Asks every listed miner for its power consumption and writes "PowerConsumption".
// Runs on the scan thread after the evaluation, when no query runs. Each figure goes to
// the row its address was read from, found by the row's id: a sort meanwhile does not
// move it to another miner, and a row removed by then gets nothing.
void QueryPowerConsumption(const QueryContext &context);
