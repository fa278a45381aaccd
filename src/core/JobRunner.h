#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Reporting.h"
#include "core/ThreadSafety.h"

// What a job sees of the world: its stop request and the three reporting interfaces.
// The referenced sinks outlive the job (the runner joins every job before they go).
struct JobContext {
    std::stop_token stop;
    ILogSink &log;
    IPrompt &prompt;
    IProgress &progress;

    bool StopRequested() const { return stop.stop_requested(); }
    // Questions from a job wake with the negative answer once the job is stopped.
    IPrompt::Answer Ask(std::string_view text, std::string_view caption, IPrompt::Buttons buttons) const
    {
        return prompt.Ask(text, caption, buttons, stop);
    }
    void Show(std::string_view text, std::string_view caption = "FarmPilot") const
    {
        Ask(text, caption, IPrompt::Buttons::Ok);
    }
    bool Confirm(std::string_view text, std::string_view caption = "FarmPilot") const
    {
        IPrompt::Answer answer = Ask(text, caption, IPrompt::Buttons::OkCancel);
        return answer == IPrompt::Answer::Ok || answer == IPrompt::Answer::Yes;
    }
};

struct FanOutOptions {
    int width = 1; // threads at once, the calling thread included
    // Pause between thread starts: a scan spreads the connection attempts of one segment
    // over a quarter second instead of opening 256 at the same instant.
    std::chrono::milliseconds stagger{0};
};

// Runs work(0) .. work(count - 1) on up to `width` threads at once (the caller is one of
// them) and returns when every index handed out has ended. Once `stop` is requested no
// further index is handed out and no further thread is started; indexes already running
// finish. Returns how many indexes ran. When a thread cannot be started, fewer threads
// share the indexes: every index still runs unless a stop is requested.
int FanOut(const std::stop_token &stop, int count, const FanOutOptions &options,
           const std::function<void(int index)> &work);
inline int FanOut(const std::stop_token &stop, int count, int width,
                  const std::function<void(int index)> &work)
{
    return FanOut(stop, count, FanOutOptions{width, {}}, work);
}

// How one job starts: see JobRunner::Start.
struct JobOptions {
    // Refuse to start while a job of the same kind is running.
    bool exclusive = false;
    // Runs on the job's thread after the job has left the registry's running set, so a
    // handler that starts the next job of the same kind is not refused.
    std::function<void()> onFinished;
    // Sinks of this job; null means the runner's own.
    ILogSink *log = nullptr;
    IPrompt *prompt = nullptr;
    IProgress *progress = nullptr;
};

// Starts jobs on threads of their own, keeps the registry of what runs, and stops and
// joins every job before it is destroyed. Every member may be called from any thread,
// a job's own thread included (waiting on oneself returns at once).
class JobRunner {
public:
    using JobId = std::uint64_t;
    static constexpr JobId kNoJob = 0;
    using Body = std::function<void(const JobContext &)>;

    using Options = JobOptions;

    enum class StartStatus { Started, AlreadyRunning, ThreadFailed, ShuttingDown };
    struct StartResult {
        StartStatus status = StartStatus::ThreadFailed;
        JobId id = kNoJob;
        bool Started() const { return status == StartStatus::Started; }
    };

    JobRunner(ILogSink &log, IPrompt &prompt, IProgress &progress);
    // Shutdown().
    ~JobRunner();
    JobRunner(const JobRunner &) = delete;
    JobRunner &operator=(const JobRunner &) = delete;

    // `kind` names the job in the registry ("scan", "update", ...).
    StartResult Start(std::string kind, Body body, Options options = {});

    void RequestStop(JobId id);
    void RequestStop(std::string_view kind); // every running job of that kind
    void StopAll();
    // Refuses every later start, stops every job and joins it: what the owner does before
    // the sinks the jobs write to are destroyed.
    void Shutdown();
    // Block until the job (every job) has ended and its thread is joined.
    void Wait(JobId id);
    void WaitAll();

    // The runner's own sinks: what a job gets unless its options name others.
    ILogSink &Log() const { return m_log; }
    IPrompt &Prompt() const { return m_prompt; }
    IProgress &Progress() const { return m_progress; }

    bool IsRunning(JobId id) const;
    bool IsRunning(std::string_view kind) const;
    int RunningCount() const;

private:
    struct Job {
        JobId id = kNoJob;
        std::string kind;
        std::jthread thread;
        std::thread::id threadId;
        bool running = true;
        bool handled = false; // the finished handler has returned too
    };
    using JobList = std::list<Job>;

    void RunJob(const std::stop_token &stop, Job *job, const Body &body, const Options &options);
    JobList::iterator Find(JobId id) REQUIRES(m_mutex);
    JobList::const_iterator Find(JobId id) const REQUIRES(m_mutex);
    // Joins one finished job with the lock released; the lock is held again on return.
    void JoinAndErase(JobList::iterator job) REQUIRES(m_mutex);
    void ReapFinished() EXCLUDES(m_mutex);

    ILogSink &m_log;
    IPrompt &m_prompt;
    IProgress &m_progress;

    mutable Mutex m_mutex;
    std::condition_variable_any m_changed; // a job finished or was erased
    JobList m_jobs GUARDED_BY(m_mutex);
    JobId m_nextId GUARDED_BY(m_mutex) = 1;
    bool m_shuttingDown GUARDED_BY(m_mutex) = false;
};
