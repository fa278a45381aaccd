#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/JobRunner.h"
#include "core/LiveSettings.h"
#include "core/PeriodicTimer.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"
#include "discovery/Scanner.h"
#include "discovery/SegmentList.h"
#include "factory/SerialNumber.h"
#include "listener/NamingLink.h"
#include "net/DatagramSender.h"
#include "operations/Naming.h"

class PackageServer;
class ReportListener;
class SwitchPortMapping;
struct SwitchWalkOptions;
struct SwitchGroup;
struct AutoUpdateState;
struct PackageServerConfig;

// What a front end hands the application: the program-wide settings read at start-up
// and the overrides of its command line.
struct ApplicationOptions {
    AppSettings app;
    // The local address of the scan: detected from the default route unless given; a
    // given empty text means none, so a scan queries nothing.
    std::optional<std::string> localAddress;
    // Where device datagrams go, "host:port"; empty: 255.255.255.255:6667.
    std::string broadcastTarget;
};

// The application object that the window and the command line both run on: the settings
// file and LiveSettings, the serial counter, the device list, the segment list, the
// scanner, the datagram sender, the package file server, the job runner and the auto-scan
// timer. The front end supplies the three
// reporting interfaces, which outlive this object; the destructor stops every job and
// joins it within one network exchange.
// Thread: the front end's thread, except where a member says otherwise.
class Application {
public:
    Application(ApplicationOptions options, ILogSink &log, IPrompt &prompt, IProgress &progress);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // The window's start-up: reads LiveSettings and the segments and runs the day check of
    // the serial counter, whose value of the day it returns and keeps. The command line
    // reads the settings without the check.
    int LoadWindowSettings();
    void ReadSettings();
    // Opens the broadcast socket on the local address (any address when that fails) and
    // applies the broadcast target. A socket that cannot be created is shown to the
    // operator; false then.
    bool OpenBroadcastSocket();

    IniFile &Ini() { return m_ini; }
    LiveSettings &Settings() { return m_settings; }
    const LiveSettings &Settings() const { return m_settings; }
    AppSettings &App() { return m_options.app; }
    const AppSettings &App() const { return m_options.app; }
    DeviceList &List() { return m_list; }
    SegmentList &Segments() { return m_segments; }
    DatagramSender &Datagrams() { return m_datagrams; }
    JobRunner &Jobs() { return m_jobs; }
    Scanner &ScanController() { return m_scanner; }
    const std::string &LocalAddress() const { return m_localAddress; }
    SerialCounter &Serials() { return m_serials; } // the day's counter from LoadWindowSettings on
    // The update run's counts, which the miners' reports add to.
    RunCounts &UpdateCounts() { return m_updateCounts; }
    // The package file server of TCP 2425; StartPackageServer shows its failures as boxes.
    PackageServer &Packages() { return *m_packageServer; }
    bool StartPackageServer(const PackageServerConfig &config);
    // From now on a scan that ends with AUTOUPDATE 1 updates the listed miners (the window).
    void EnableAutoUpdateAfterScan();

    // The report listener, whose receiver and report thread run as the jobs "report-receiver"
    // and "report". Starts the report job, then opens the port (0: the system chooses; a
    // failure is shown through the prompt) and starts the receiver; true when listening.
    // Without a receiver the report job is stopped again, except when only the port
    // failed. The shutdown stops both.
    bool StartReportListener(uint16_t port);
    ReportListener &Listener() { return *m_listener; }
    // The listener's naming side: the target of the next name and the link to an open
    // naming dialog.
    NamingTarget &Naming() { return m_namingTarget; }
    NamingLink &NamingDialogLink() { return m_namingLink; }

    // The switch-port walk of the program's start, once per run, as the job "switch-walk"
    // over a copy of the switch table. Each group it completes goes to `publish` on the
    // job's thread with the table's generation; the front end applies it on its own
    // thread (ApplyLearnedMacs) while the generation still matches. False when the table
    // is empty or the walk ran before.
    using SwitchWalkPublish = std::function<void(uint64_t generation, const SwitchGroup &group,
                                                 std::vector<SwitchPortEntry> entries)>;
    bool StartSwitchPortWalk(const SwitchWalkOptions &options, SwitchWalkPublish publish);
    ILogSink &Log() { return m_log; }
    IPrompt &Prompt() { return m_prompt; }
    IProgress &Progress() { return m_progress; }

    // The scan of the checked segments with the model filter the operator chose.
    ScanRequest BuildScanRequest(const std::string &modelFilter) const;
    // The Scan button: starts a scan, or asks the running one to stop at the next segment
    // boundary. Refusals are shown through the prompt.
    ScanButtonResult OnScanButton(const std::string &modelFilter);
    bool IsScanning() const { return m_scanner.IsScanning(); }         // the stop request clears it
    bool IsScanRunning() const { return m_scanner.IsThreadRunning(); } // until the scan job has ended
    void WaitForScan() { m_scanner.WaitUntilFinished(); }
    // Runs on the scan job's thread once the scan has left the registry, with the rows found.
    void SetScanFinishedHandler(std::function<void(int found)> handler);
    // Replaceable steps of the scan (tests, the window's automatic update).
    void SetScanHooks(ScanHooks hooks);

    // Re-judges the whole list (after a sort, an import or a settings change).
    void ReEvaluate();

    // The auto-scan timer. Its tick runs on the timer's thread and hands over to `tick`
    // (the front end hops to its own thread there) unless a scan or an update runs: ticks
    // are not queued.
    void SetAutoScanTick(std::function<void()> tick);
    // Stores the auto-scan choice in AUTOSCAN.
    void StoreAutoScan(bool on);
    // (Re)arms the timer with AUTOSCANINTERVAL minutes, kept between one minute and the
    // largest interval the milliseconds can hold; Disarm stops it.
    void ArmAutoScan();
    void DisarmAutoScan();
    PeriodicTimer &AutoScanTimer() { return m_autoScanTimer; }
    bool AutoScanTickWanted() const { return !IsScanRunning() && !m_updating; }
    // While the firmware update dialog is open, auto-scan ticks are skipped.
    void SetUpdating(bool updating) { m_updating = updating; }

    // Stops the timer and every job and joins them; the destructor does the same.
    void Shutdown();

private:
    ApplicationOptions m_options;
    ILogSink &m_log;
    IPrompt &m_prompt;
    IProgress &m_progress;
    IniFile m_ini;
    LiveSettings m_settings;
    DeviceList m_list;
    SegmentList m_segments;
    std::string m_localAddress;
    SerialCounter m_serials;
    DatagramSender m_datagrams;
    RunCounts m_updateCounts;
    NamingTarget m_namingTarget;
    NamingLink m_namingLink;
    std::unique_ptr<AutoUpdateState> m_autoUpdateState;
    std::atomic<bool> m_updating{false};
    std::function<void()> m_autoScanTick; // set before the timer is armed
    // Declared after everything a job touches: destroyed, so stopped and joined, first.
    std::unique_ptr<PackageServer> m_packageServer; // transfers write to the log
    std::unique_ptr<ReportListener> m_listener;     // its jobs end before it goes
    std::unique_ptr<SwitchPortMapping> m_switchMapping;
    JobRunner m_jobs;
    Scanner m_scanner;
    PeriodicTimer m_autoScanTimer;
};
