#include "discovery/Scanner.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "discovery/Evaluate.h"
#include "discovery/LocalAddress.h"
#include "net/NetContext.h"

namespace {

constexpr int kMaxWorkersPerSegment = 256;

// The end-of-scan evaluation asks miners of unknown model for their own error file.
void EvaluateWithProbe(const ScanRequest &request, const QueryContext &context)
{
    EvaluateOptions options;
    options.tdOneLowest = request.tdOneLowest;
    options.probe = ProbeSideBySide(
        context.list, MakeDeviceErrorFileProbe(NetContext{context.log, context.prompt, 0, context.stop}));
    EvaluateDeviceList(context.list, request.settings, options);
}

// A line about a failure, which may itself be a failure to allocate: then the line is lost,
// and the caller goes on as it would have.
template <typename Line> void LogQuietly(ILogSink &log, bool highlight, Line line) noexcept
{
    try {
        log.AppendLogLine(line(), highlight);
    } catch (const std::exception &) {
    }
}

} // namespace

Scanner::Scanner(DeviceList &list, JobRunner &runner)
    : m_list(list), m_runner(runner), m_log(runner.Log()), m_prompt(runner.Prompt()),
      m_progress(runner.Progress())
{
}

Scanner::Scanner(DeviceList &list, ILogSink &log, IPrompt &prompt, IProgress &progress)
    : m_ownRunner(std::make_unique<JobRunner>(log, prompt, progress)), m_list(list), m_runner(*m_ownRunner),
      m_log(log), m_prompt(prompt), m_progress(progress)
{
}

Scanner::~Scanner()
{
    Cancel();
    WaitUntilFinished();
}

void Scanner::Cancel()
{
    MutexLock lock(m_threadMutex);
    m_scanning = false;
    m_runner.RequestStop(m_job);
}

void Scanner::SetHooks(ScanHooks hooks)
{
    m_hooks = std::move(hooks);
}

void Scanner::SetFinishedHandler(FinishedHandler handler)
{
    m_finished = std::move(handler);
}

int Scanner::CountAddresses(const std::vector<NetworkSegment> &segments)
{
    int total = 0;
    for (const NetworkSegment &segment : segments) {
        if (!segment.checked)
            continue;
        if (std::optional<ScanRange> range = ParseScanRange(segment.range))
            total += range->Size();
    }
    return total;
}

ScanButtonResult Scanner::OnScanButton(const ScanRequest &request)
{
    // A refusal is shown after the thread lock is released: a front end's message box
    // runs its own event loop, in which a timer may press Scan again or the window close.
    ScanButtonResult result = ScanButtonResult::ThreadFailed;
    try {
        result = StartOrStopScan(request);
    } catch (const std::exception &) {
        // Out of memory before the scan job took over: nothing runs.
    }
    switch (result) {
    case ScanButtonResult::Refused:
        m_prompt.Show(Tr("The previous scan is still finishing its segment, please try again shortly",
                         "上一次扫描正在结束当前网段，请稍后再试"),
                      "Info");
        break;
    case ScanButtonResult::NoSegments:
        m_prompt.Show(Tr("Please add network segment", "请添加扫描网段"), "Info");
        break;
    case ScanButtonResult::NothingChecked:
        m_prompt.Show(Tr("Please select the net item you want to scan", "请选择要扫描的网段"), "Info");
        break;
    case ScanButtonResult::ThreadFailed:
        LogQuietly(m_log, true, [] { return Tr("The scan could not be started\r\n", "无法启动扫描\r\n"); });
        break;
    case ScanButtonResult::Started:
    case ScanButtonResult::StopRequested:
        break;
    }
    return result;
}

ScanButtonResult Scanner::StartOrStopScan(const ScanRequest &request)
{
    MutexLock lock(m_threadMutex);
    if (m_scanning.exchange(false))
        return ScanButtonResult::StopRequested;
    if (m_threadRunning)
        return ScanButtonResult::Refused;
    if (request.segments.empty())
        return ScanButtonResult::NoSegments;
    if (std::none_of(request.segments.begin(), request.segments.end(),
                     [](const NetworkSegment &segment) { return segment.checked; }))
        return ScanButtonResult::NothingChecked;

    m_list.ClearRows();
    m_list.ResetRowNumber();
    {
        MutexLock progressLock(m_progressMutex);
        m_total = CountAddresses(request.segments);
        m_done = 0;
        m_percent = 0;
    }
    m_progress.SetProgress(0, 100, "");
    JobOptions options;
    options.exclusive = true;
    // Told once the scan has left the registry, so the front end may start the next one
    // from the handler.
    options.onFinished = [this] {
        m_threadRunning = false;
        if (m_finished)
            m_finished(m_found.load());
    };
    auto body = [this, request](const JobContext &job) { ScanThread(job, request); };
    // Set only now that nothing is left to allocate but the job itself, whose start
    // failing (no thread, no memory) clears them again.
    m_scanning = true;
    m_threadRunning = true;
    m_found = 0;
    JobRunner::StartResult started;
    try {
        started = m_runner.Start(kScanJobKind, std::move(body), std::move(options));
    } catch (const std::exception &) {
    }
    if (!started.Started()) {
        m_scanning = false;
        m_threadRunning = false;
        return started.status == JobRunner::StartStatus::AlreadyRunning ? ScanButtonResult::Refused
                                                                        : ScanButtonResult::ThreadFailed;
    }
    m_job = started.id;
    return ScanButtonResult::Started;
}

void Scanner::WaitUntilFinished()
{
    JobRunner::JobId job = JobRunner::kNoJob;
    {
        MutexLock lock(m_threadMutex);
        job = m_job;
    }
    m_runner.Wait(job);
}

void Scanner::ScanThread(const JobContext &job, const ScanRequest &request)
{
    // Whatever fails here (memory, mostly) ends this scan with a line in the log, and the
    // scan still counts as finished.
    try {
        QueryContext context(m_list, job.log, job.prompt);
        context.stop = job.stop;
        context.modelFilter = request.modelFilter;
        context.timeoutMs = request.settings.timeout;
        context.listenPort = request.settings.listenPort;
        context.switchPorts = request.switchPorts;
        // The stop request takes effect between segments: a segment's workers always finish.
        for (const NetworkSegment &segment : request.segments) {
            if (!m_scanning || job.StopRequested())
                break;
            if (segment.checked)
                ScanSegment(segment, request, context);
        }
        FinishScan(request, context);
    } catch (const std::exception &error) {
        LogQuietly(m_log, true, [&error] {
            return std::string(Tr("The scan stopped: ", "扫描已中止：")) + error.what() + "\r\n";
        });
        m_found = m_list.RowCount();
        m_scanning = false;
    }
}

void Scanner::ScanSegment(const NetworkSegment &segment, const ScanRequest &request,
                          const QueryContext &context)
{
    m_log.AppendLogLine(FormatWithText(Tr("Scan%s\r\n", "扫描%s\r\n"), segment.range), false);
    std::string reason;
    std::optional<ScanRange> range = ParseScanRange(segment.range, &reason);
    if (!range) {
        m_log.AppendLogLine(FormatWithText(Tr("Range %s skipped: ", "网段%s已跳过："), segment.range) +
                                reason + "\r\n",
                            true);
        return;
    }
    // One worker per address, the whole segment at once: the starts 1 ms apart spread the
    // connection attempts over about a quarter second.
    const int count = range->last - range->first + 1;
    FanOut(context.stop, count, FanOutOptions{kMaxWorkersPerSegment, std::chrono::milliseconds(1)},
           [&](int index) {
               // A worker must not end in an exception: one miner may cost its own row, never
               // the scan.
               try {
                   ScanWorker(range->Address(range->first + index), request.localAddress, context);
               } catch (const std::exception &error) {
                   LogQuietly(m_log, true, [&] {
                       return range->Address(range->first + index) + ": " + error.what() + "\r\n";
                   });
                   StepProgress();
               }
           });
}

void Scanner::ScanWorker(const std::string &address, const std::string &localAddress,
                         const QueryContext &context)
{
    if (localAddress.find('.') == std::string::npos || address.find('.') == std::string::npos)
        return;
    QueryTarget target{address, {}, {}};
    if (SameTextPrefix(localAddress, address)) {
        std::function<std::string(const std::string &)> lookup = m_hooks.lookupMac;
        if (!lookup)
            lookup = [](const std::string &neighbour) { return LookupNeighbourMac(neighbour); };
        target.mac = lookup(address);
        if (target.mac.empty())
            target.lookupMacAgain = [lookup, address] { return lookup(address); };
    }
    if (m_hooks.query)
        m_hooks.query(context, target);
    else
        QueryMiner(context, target);
    StepProgress();
}

void Scanner::StepProgress()
{
    MutexLock lock(m_progressMutex);
    ++m_done;
    if (m_total <= 0)
        return;
    int percent = m_done * 100 / m_total;
    if (percent > m_percent) {
        m_percent = percent;
        m_progress.SetProgress(percent, 100, "");
    }
}

void Scanner::FinishScan(const ScanRequest &request, const QueryContext &context)
{
    if (context.stop.stop_requested()) {
        // The program is closing: no evaluation, no power pass, nothing more on the network.
        m_found = m_list.RowCount();
        m_scanning = false;
        return;
    }
    if (m_hooks.evaluate)
        m_hooks.evaluate(context);
    else
        EvaluateWithProbe(request, context);
    if (m_hooks.powerPass)
        m_hooks.powerPass(context);
    else
        QueryPowerConsumption(context);
    int found = m_list.RowCount();
    std::string count = std::to_string(found);
    m_log.AppendLogLine(IsEnglish() ? count + " devices were found\r\n" : "共扫描到" + count + "个设备\r\n",
                        false);
    if (request.settings.autoUpdate == 1 && m_hooks.autoUpdate)
        m_hooks.autoUpdate();
    m_found = found;
    m_scanning = false;
}
