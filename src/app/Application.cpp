/*
 * Ties the program's services to one settings file: the constructor wires the segment list,
 * package server, report listener, switch-port mapping, job runner and scanner around shared state
 * such as the device list, and the public methods start, arm and stop them. Scans go through
 * BuildScanRequest, which copies segments and settings as they are at that moment. The auto-scan
 * timer calls the installed tick only when AutoScanTickWanted allows. Shutdown stops the services
 * in a fixed order and also runs from the destructor.
 */
#include "app/Application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "core/SettingsStore.h"
#include "discovery/Evaluate.h"
#include "discovery/LocalAddress.h"
#include "listener/PackageServer.h"
#include "listener/ReportListener.h"
#include "net/ApiClient.h"
#include "switchmap/SwitchPortMapping.h"
#include "update/UpdateTransfer.h"

Application::Application(ApplicationOptions options, ILogSink &log, IPrompt &prompt, IProgress &progress)
    : m_options(std::move(options)), m_log(log), m_prompt(prompt), m_progress(progress),
      m_ini(m_options.app.iniPath), m_segments(SegmentList::SettingsFileWriter(m_ini)),
      m_localAddress(m_options.localAddress ? *m_options.localAddress : FindLocalAddress()),
      m_serials(m_ini, 0), m_autoUpdateState(std::make_unique<AutoUpdateState>()),
      m_packageServer(std::make_unique<PackageServer>(log)),
      m_listener(std::make_unique<ReportListener>(
          ReportContext{log, m_list, m_updateCounts, m_namingTarget, m_namingLink})),
      m_switchMapping(std::make_unique<SwitchPortMapping>(log, &m_jobs)), m_jobs(log, prompt, progress),
      m_scanner(m_list, m_jobs), m_autoScanTimer([this] {
          // With no tick installed, or when AutoScanTickWanted declines, the timer fires without
          // effect.
          if (AutoScanTickWanted() && m_autoScanTick)
              m_autoScanTick();
      })
{
}

Application::~Application()
{
    // The listener holds references to this object's members, so its jobs are stopped here before
    // those members are destroyed.
    Shutdown();
}

void Application::Shutdown()
{
    // The timer first, so no tick starts a scan while the rest shut down.
    m_autoScanTimer.Stop();
    m_switchMapping->Stop(); // its last use of the runner
    m_jobs.Shutdown();
    m_packageServer->Stop();
    m_listener->Stop(); // its jobs have ended: closes the report port
}

int Application::LoadWindowSettings()
{
    std::vector<NetworkSegment> segments;
    // Loads settings and segments for today's date; the returned serial count is also kept in
    // m_serials.
    const int serials = ::LoadWindowSettings(m_ini, m_settings, segments, LocalToday());
    m_serials.SetValue(serials);
    m_segments.Load(std::move(segments));
    return serials;
}

void Application::ReadSettings()
{
    std::vector<NetworkSegment> segments;
    // Unlike LoadWindowSettings, leaves the serial count untouched.
    ReadWindowSettings(m_ini, m_settings, segments);
    m_segments.Load(std::move(segments));
}

bool Application::OpenBroadcastSocket()
{
    // Binding to the local address is tried first; an unbound socket is the fallback, and only
    // when both fail does the user see a prompt.
    if (!m_datagrams.Open(m_localAddress)) {
        if (!m_datagrams.Open()) {
            m_prompt.Show("UDP套接字创建失败，请检查！", "FarmPilot");
            return false;
        }
        std::fputs("bind broadcast socket failed!!!!!!\n", stderr); // the debugger's output, not a pane
    }
    const std::string &target = m_options.broadcastTarget;
    if (target.empty())
        return true;
    const size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    const int port = colon == std::string::npos ? kDatagramPort : std::atoi(target.c_str() + colon + 1);
    // A port outside 1..65535 (atoi gives 0 for non-numbers) or a refused target only prints a
    // notice; the socket stays open and true is returned.
    if (port <= 0 || port > 65535 || !m_datagrams.SetTarget(host, static_cast<uint16_t>(port)))
        std::fprintf(stderr, "broadcast target %s is not HOST:PORT; datagrams keep the default target\n",
                     target.c_str());
    return true;
}

ScanRequest Application::BuildScanRequest(const std::string &modelFilter) const
{
    ScanRequest request;
    // A snapshot, so segment edits made during the scan do not reach it; tdOneLowest is reread
    // from the settings file each time.
    request.segments = m_segments.Snapshot();
    request.localAddress = m_localAddress;
    request.modelFilter = modelFilter;
    request.settings = m_settings;
    request.tdOneLowest = ReadTdOneLowest(m_ini);
    request.switchPorts = m_options.app.switchPorts;
    return request;
}

ScanButtonResult Application::OnScanButton(const std::string &modelFilter)
{
    return m_scanner.OnScanButton(BuildScanRequest(modelFilter));
}

void Application::SetScanFinishedHandler(std::function<void(int found)> handler)
{
    m_scanner.SetFinishedHandler(std::move(handler));
}

void Application::SetScanHooks(ScanHooks hooks)
{
    m_scanner.SetHooks(std::move(hooks));
}

void Application::ReEvaluate()
{
    EvaluateOptions options;
    options.tdOneLowest = ReadTdOneLowest(m_ini);
    EvaluateDeviceList(m_list, m_settings, options);
}

void Application::SetAutoScanTick(std::function<void()> tick)
{
    // The timer is stopped before the tick changes and stays stopped until ArmAutoScan runs again.
    m_autoScanTimer.Stop();
    m_autoScanTick = std::move(tick);
}

void Application::StoreAutoScan(bool on)
{
    // Stored in memory and in the settings file; arming or disarming the timer is left to the
    // caller.
    m_settings.autoScan = on ? 1 : 0;
    WriteAutoScan(m_ini, m_settings.autoScan);
}

void Application::ArmAutoScan()
{
    // A stored interval of 0 would tick without pause, and a huge one would overflow the
    // milliseconds.
    const int minutes = std::clamp(m_settings.autoScanInterval, 1, std::numeric_limits<int>::max() / 60000);
    m_autoScanTimer.Start(std::chrono::minutes(minutes));
}

void Application::DisarmAutoScan()
{
    m_autoScanTimer.Stop();
}

bool Application::StartPackageServer(const PackageServerConfig &config)
{
    return m_packageServer->Start(config, m_prompt);
}

void Application::EnableAutoUpdateAfterScan()
{
    ScanHooks hooks;
    // On the scan job's thread, after the count line; the settings are the scan's own.
    hooks.autoUpdate = [this] {
        // Read each time the hook runs: the update file and update timeout from the settings file,
        // the rest from m_settings.
        AutoUpdateContext context{UpdateContext{NetContext{m_log, m_prompt, 0}}, ReadUpdateFile(m_ini)};
        context.update.timeoutMs = m_settings.timeout;
        context.update.updateTimeoutSeconds = ReadUpdateTimeout(m_ini);
        context.apiPort = ApiPortFromSetting(m_settings.listenPort);
        context.aging = m_settings.aging;
        AutoUpdateAfterScan(context, m_list, *m_autoUpdateState, m_updateCounts);
    };
    // The hooks handed over hold only autoUpdate.
    m_scanner.SetHooks(std::move(hooks));
}

bool Application::StartReportListener(uint16_t port)
{
    // The report job first, so nothing the receiver queues waits long; without it reports
    // would only pile up, so the receiver is not started either.
    m_namingLink.ClearBusy();
    ReportListener &listener = *m_listener;
    JobRunner::StartResult report =
        m_jobs.Start("report", [&listener](const JobContext &job) { listener.ReportThdFunc(job.stop); });
    if (!report.Started())
        return false;
    // Any result other than 1 from OpenReportPort counts as failure.
    if (listener.OpenReportPort(port, m_prompt) != 1)
        return false;
    JobRunner::StartResult receiver = m_jobs.Start(
        "report-receiver", [&listener](const JobContext &job) { listener.ServThdFunc(job.stop); });
    // If the receiver cannot start, the report job is stopped and awaited before the port closes.
    if (!receiver.Started()) {
        m_jobs.RequestStop(report.id);
        m_jobs.Wait(report.id);
        listener.Stop(); // closes the port
        return false;
    }
    return true;
}

bool Application::StartSwitchPortWalk(const SwitchWalkOptions &options, SwitchWalkPublish publish)
{
    // The switch-port list goes with its generation number, both from the options as given.
    return m_switchMapping->Start(m_options.app.switchPorts, m_options.app.switchPortsGeneration, options,
                                  std::move(publish));
}
