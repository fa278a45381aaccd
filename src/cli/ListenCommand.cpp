#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>

#include "cli/Command.h"
#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"
#include "listener/ReportListener.h"

namespace {

// Report lines are the output of this command: standard output, one line each, with
// the panes' "\r\n" written as a plain line end. Debug lines go to standard error with
// --debug only.
class ReportLineSink final : public ILogSink {
public:
    explicit ReportLineSink(bool showDebug) : m_showDebug(showDebug) {}
    void AppendLogLine(std::string_view text, bool) override { Write(stdout, text); }
    void AppendDebugLine(std::string_view text, bool) override
    {
        if (m_showDebug)
            Write(stderr, text);
    }

private:
    void Write(std::FILE *out, std::string_view text)
    {
        if (text.ends_with("\r\n"))
            text.remove_suffix(2);
        else if (text.ends_with("\n"))
            text.remove_suffix(1);
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
    bool m_showDebug;
    std::mutex m_mutex;
};

// The listener's start-up messages, for a terminal.
class ListenPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view text, std::string_view, Buttons) override
    {
        std::fprintf(stderr, "farmpilot-cli listen: %.*s\n", static_cast<int>(text.size()), text.data());
        return Answer::Cancel;
    }
};

bool TakePort(CliOptions &options, uint16_t &port)
{
    port = ReportPortFromEnvironment();
    for (size_t i = 0; i < options.args.size(); ++i) {
        if (options.args[i] != "--port")
            continue;
        if (i + 1 >= options.args.size() || !ParseReportPort(options.args[i + 1].c_str(), port) || port == 0)
            return false;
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
    // SIGINT and SIGTERM are taken by this thread with sigwait; every thread started
    // from here on inherits the blocked mask, so none of them is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ReportLineSink log(options.debug);
    ListenPrompt prompt;
    DeviceList list;
    RunCounts counts;
    NamingTarget target;
    NamingLink naming;
    ReportListener listener(ReportContext{log, list, counts, target, naming});
    if (!listener.StartReportThread()) {
        std::fprintf(stderr, "farmpilot-cli listen: the report thread cannot be started\n");
        return 1;
    }
    if (listener.StartLisServ(port, prompt) != 1)
        return 1;
    std::fprintf(stderr, "listening for device reports on UDP port %u; Ctrl+C ends\n", listener.Port());

    int signal = 0;
    sigwait(&stopSignals, &signal);
    listener.Stop();
    const ReportListener::Stats stats = listener.GetStats();
    std::fprintf(stderr, "%llu datagrams received, %llu reports handled, %llu dropped (queue full)\n",
                 static_cast<unsigned long long>(stats.received),
                 static_cast<unsigned long long>(stats.processed),
                 static_cast<unsigned long long>(stats.dropped));
    return 0;
}

const CliCommandRegistrar kRegistrar("listen", "listen [--port PORT]", RunListen);

} // namespace
