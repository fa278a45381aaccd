#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <thread>

#include "alerting/Inspection.h"
#include "alerting/MailAccount.h"
#include "cli/CliSession.h"
#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/CliTargets.h"
#include "cli/Command.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"

namespace {

// The address being inspected, as the dialog's status line shows it; standard error
// only with --debug, as one line per address would drown the log otherwise.
class StatusLine final : public IProgress {
public:
    explicit StatusLine(bool show) : m_show(show) {}
    void SetProgress(int, int, std::string_view status) override
    {
        if (m_show)
            std::fprintf(stderr, "%.*s\n", int(status.size()), status.data());
    }

private:
    bool m_show;
};

// SIGINT and SIGTERM are blocked in every thread and taken by one watcher with
// sigtimedwait, which turns them into a stop request the pass and the wait both see.
class SignalStop {
public:
    SignalStop()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
        m_watcher = std::jthread([this](std::stop_token own) {
            timespec slice{0, 200 * 1000 * 1000};
            while (!own.stop_requested()) {
                if (sigtimedwait(&m_signals, nullptr, &slice) > 0) {
                    m_source.request_stop();
                    std::lock_guard lock(m_mutex);
                    m_wake.notify_all();
                    return;
                }
            }
        });
    }
    ~SignalStop()
    {
        m_watcher.request_stop();
        m_watcher.join();
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    bool Stopped() const { return m_source.stop_requested(); }
    // Waits up to `seconds`; false when a signal came first.
    bool Wait(int seconds)
    {
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return Stopped(); });
    }

private:
    sigset_t m_signals{};
    sigset_t m_previous{};
    std::stop_source m_source;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::jthread m_watcher;
};

const char *OutcomeText(Inspection::MailOutcome outcome)
{
    switch (outcome) {
    case Inspection::MailOutcome::Sent:
        return "alert mail sent";
    case Inspection::MailOutcome::Failed:
        return "alert mail failed";
    case Inspection::MailOutcome::NotNeeded:
        break;
    }
    return "no alert mail needed";
}

// farmpilot-cli inspect [--once]: inspection passes over the checked segments against the
// all-devices file, every INSPECTION minutes until SIGINT (or once). Exit code 1 when a pass
// was cut short before any finished, or when the last alert mail could not be sent.
int RunInspect(CliOptions &options)
{
    bool once = false;
    std::string portText;
    bool portGiven = false;
    if (!TakeCliOption(options.args, "--service-port", portText, portGiven)) {
        PrintUsage();
        return 2;
    }
    for (const std::string &arg : options.args) {
        if (arg != "--once") {
            PrintUsage();
            return 2;
        }
        once = true;
    }
    int servicePort = 0;
    if (portGiven && !ParseCliPort(portText, servicePort)) {
        std::fprintf(stderr, "inspect: --service-port needs a port from 1 to 65535\n");
        return 2;
    }

    CliSession session(options, LoadCliAppSettings(options));
    AppSettings &app = session.app.App();
    const LiveSettings &live = session.app.Settings();
    const std::vector<NetworkSegment> segments = session.app.Segments().Snapshot();
    if (app.positions.empty()) {
        std::fprintf(stderr, "inspect: the all-devices file %s lists no miner to inspect\n",
                     ResolveSettingsFilePath(app.iniPath, app.allDevsFile).c_str());
        return 1;
    }
    if (std::none_of(segments.begin(), segments.end(), [](const NetworkSegment &s) { return s.checked; })) {
        std::fprintf(stderr, "inspect: no network segment is checked in %s\n", app.iniPath.c_str());
        return 1;
    }
    const MailAccount account = ReadMailAccount(session.app.Ini());
    const InspectionSettings settings = InspectionSettingsFrom(live);
    const int periodSeconds = std::max(live.inspection, 0) * 60;

    NetContext context{session.log, session.prompt, servicePort};
    StatusLine status(options.debug);
    Inspection inspection(context, app.positions, status);
    SignalStop stop;

    int passes = 0;
    Inspection::MailOutcome last = Inspection::MailOutcome::NotNeeded;
    while (true) {
        if (!inspection.Sweep(segments, settings, [&stop] { return !stop.Stopped(); }))
            break;
        last = inspection.MailStep(settings, account);
        ++passes;
        std::printf("inspection pass %d: %zu miners expected, %d abnormal, %s\n", passes,
                    app.positions.size(), inspection.AbnormalCount(), OutcomeText(last));
        std::fflush(stdout);
        if (once)
            break;
        std::fprintf(stderr, "%d秒后将对设备进行巡检\n", periodSeconds);
        if (!stop.Wait(periodSeconds))
            break;
    }
    if (passes == 0) {
        std::fprintf(stderr, "inspect: stopped before a pass was complete\n");
        return 1;
    }
    return last == Inspection::MailOutcome::Failed ? 1 : 0;
}

const CliCommandRegistrar kRegistrar("inspect", "inspect [--once] [--service-port PORT]", RunInspect);

} // namespace
