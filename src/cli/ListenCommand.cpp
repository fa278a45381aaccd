/*
 * Runs the listen command. It reads the report port, blocks the stop signals before the
 * application exists, starts the report listener and waits for Ctrl+C, then shuts down and prints
 * the listener's counters.
 */
#include <cstdio>
#include <string>

#include "cli/Command.h"
#include "cli/ForegroundRun.h"
#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"
#include "listener/ReportListener.h"

namespace {

bool TakePort(CliOptions &options, uint16_t &port)
{
    // The environment's port is the starting value, and a --port argument overrides it.
    port = ReportPortFromEnvironment();
    for (size_t i = 0; i < options.args.size(); ++i) {
        if (options.args[i] != "--port")
            continue;
        // A --port with no value, an unparsable value or port 0 is a usage error.
        if (i + 1 >= options.args.size() || !ParseReportPort(options.args[i + 1].c_str(), port) || port == 0)
            return false;
        // Only the first --port and its value are removed; a second --port stays in args and fails
        // the caller's empty check.
        options.args.erase(options.args.begin() + static_cast<long>(i),
                           options.args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

int RunListen(CliOptions &options)
{
    uint16_t port = kDefaultReportPort;
    if (!TakePort(options, port) || !options.args.empty()) {
        PrintUsage();
        return 2;
    }
    StopSignals stopSignals; // before the application starts any job
    OutputLineSink log(options.debug);
    MessagePrompt prompt("listen");
    NullProgress progress;
    Application app(ForegroundApplicationOptions(), log, prompt, progress);
    if (!app.StartReportListener(port)) {
        // A port that cannot be opened has said so through the prompt.
        if (!app.Jobs().IsRunning("report"))
            std::fprintf(stderr, "farmpilot-cli listen: the report thread cannot be started\n");
        return 1;
    }
    ReportListener &listener = app.Listener();
    std::fprintf(stderr, "listening for device reports on UDP port %u; Ctrl+C ends\n", listener.Port());

    // Blocks until SIGINT or SIGTERM arrives, and the counters are read only after Shutdown
    // returns.
    stopSignals.Wait();
    app.Shutdown();
    const ReportListener::Stats stats = listener.GetStats();
    std::fprintf(stderr, "%llu datagrams received, %llu reports handled, %llu dropped (queue full)\n",
                 static_cast<unsigned long long>(stats.received),
                 static_cast<unsigned long long>(stats.processed),
                 static_cast<unsigned long long>(stats.dropped));
    return 0;
}

const CliCommandRegistrar kRegistrar("listen", "listen [--port PORT]", RunListen);

} // namespace
