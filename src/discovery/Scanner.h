#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "core/JobRunner.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "core/ThreadSafety.h"
#include "discovery/ModelCatalogue.h"
#include "discovery/ScanRange.h"
#include "discovery/StatusQuery.h"

// What one scan needs, read by the front end when the operator presses Scan.
struct ScanRequest {
    std::vector<NetworkSegment> segments; // in list order; only checked rows are scanned
    std::string localAddress;             // empty: no address is queried
    std::string modelFilter = "ALL";
    LiveSettings settings; // TIMEOUT, LISTENPORT, AUTOUPDATE, floors, AGINGTIME
    TdOneLowest tdOneLowest;
    std::vector<SwitchPortEntry> switchPorts;
};

// Replaceable steps of a scan. An empty member means the real one.
struct ScanHooks {
    std::function<void(const QueryContext &, const QueryTarget &)> query; // QueryMiner
    std::function<std::string(const std::string &address)> lookupMac;     // the neighbour table
    std::function<void(const QueryContext &)> evaluate;                   // EvaluateDeviceList with the probe
    std::function<void(const QueryContext &)> powerPass;                  // QueryPowerConsumption
    std::function<void()> autoUpdate; // after the scan when AUTOUPDATE is 1
};

// The registry name of a scan job.
inline constexpr char kScanJobKind[] = "scan";

enum class ScanButtonResult {
    Started,
    StopRequested, // the running scan ends after its current segment
    Refused,       // the stopped scan's job is still finishing its segment
    NoSegments,
    NothingChecked,
    ThreadFailed,
};

// The scan controller that the GUI and the CLI both drive. OnScanButton is called on the
// front end's thread; the scan itself runs as a job of the runner (kind "scan") and fans
// out one worker per address. The operator's stop ends a scan at the next segment
// boundary; a stop of the job (the program closing) ends it within one network exchange
// and skips the evaluation, the power pass and the automatic update. The sinks and the
// list outlive the Scanner; its destructor stops and joins the scan.
class Scanner {
public:
    // Called on the scan thread when a scan has ended, with the number of rows found,
    // after the scan counts as finished (a new start is accepted from then on).
    using FinishedHandler = std::function<void(int found)>;

    // Scans run as jobs of `runner` and report through its sinks.
    Scanner(DeviceList &list, JobRunner &runner);
    // A scanner with a runner of its own over the given sinks.
    Scanner(DeviceList &list, ILogSink &log, IPrompt &prompt, IProgress &progress);
    ~Scanner();
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    void SetHooks(ScanHooks hooks);                   // before a scan starts
    void SetFinishedHandler(FinishedHandler handler); // before a scan starts

    // Starts a scan, or requests the stop of the running one. Refusals show their
    // message through the prompter.
    ScanButtonResult OnScanButton(const ScanRequest &request);

    bool IsScanning() const { return m_scanning.load(); }           // the stop request clears it
    bool IsThreadRunning() const { return m_threadRunning.load(); } // until the job has ended
    // Blocks until the scan job has ended (the CLI waits for its one scan).
    void WaitUntilFinished();
    // Stops the scan job within one network exchange, not at the next segment boundary.
    void Cancel();

    static int CountAddresses(const std::vector<NetworkSegment> &segments);

private:
    // The part of OnScanButton that runs under the thread lock; shows nothing.
    ScanButtonResult StartOrStopScan(const ScanRequest &request);
    void ScanThread(const JobContext &job, const ScanRequest &request);
    void ScanSegment(const NetworkSegment &segment, const ScanRequest &request, const QueryContext &context);
    void ScanWorker(const std::string &address, const std::string &localAddress, const QueryContext &context);
    void StepProgress();
    void FinishScan(const ScanRequest &request, const QueryContext &context);

    std::unique_ptr<JobRunner> m_ownRunner; // only for the constructor with sinks
    DeviceList &m_list;
    JobRunner &m_runner;
    ILogSink &m_log;
    IPrompt &m_prompt;
    IProgress &m_progress;
    ScanHooks m_hooks;
    FinishedHandler m_finished;

    std::atomic<bool> m_scanning{false};
    std::atomic<bool> m_threadRunning{false};
    std::atomic<int> m_found{0};
    Mutex m_threadMutex; // one start or stop at a time
    JobRunner::JobId m_job GUARDED_BY(m_threadMutex) = JobRunner::kNoJob;

    Mutex m_progressMutex;
    int m_total GUARDED_BY(m_progressMutex) = 0;
    int m_done GUARDED_BY(m_progressMutex) = 0;
    int m_percent GUARDED_BY(m_progressMutex) = 0;
};
