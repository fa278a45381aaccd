#pragma once

#include <stop_token>

#include "core/Reporting.h"

// Where the network calls report: the two log panes and the operator prompt. Both sinks
// must accept calls from any thread; the network layer holds no state of its own, so one
// context may be shared by every worker. The referenced sinks outlive every call.
struct NetContext {
    ILogSink &log;
    IPrompt &prompt;
    // Port of the device service; 0 selects the standard 4350. Simulated farms and tests
    // that cannot own port 4350 on their loopback address point it elsewhere.
    int servicePort = 0;
    // The stop request of the job the exchange runs for: a connect or a receive that is
    // waiting wakes at once when it comes, and none starts after it. Empty: never stopped.
    std::stop_token stop = {};
};
