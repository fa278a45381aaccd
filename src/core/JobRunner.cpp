/*
 * Runs work on several threads. FanOut hands out indexes from a shared atomic counter to helper
 * threads and the caller; JobRunner keeps a list of jobs, each on its own jthread, guarded by one
 * mutex, with a condition variable signalled whenever a job finishes or is erased. A job record
 * goes from running, to handled once its finished handler returns, to joined and erased. Wait,
 * WaitAll, ReapFinished and Shutdown join with the lock released and never join the calling thread
 * itself.
 */
#include "core/JobRunner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

int FanOut(const std::stop_token &stop, int count, const FanOutOptions &options,
           const std::function<void(int index)> &work)
{
    std::atomic<int> next{0};
    std::atomic<int> ran{0};
    auto drain = [&] {
        while (!stop.stop_requested()) {
            // Each index is handed out once across all threads. Past count, every thread returns.
            int index = next++;
            if (index >= count)
                return;
            work(index);
            ++ran;
        }
    };
    std::vector<std::jthread> helpers;
    // This is the number of helpers besides the caller. Count 10 with width 4 gives 3, count 2
    // with width 8 gives 1, and width 0 is clamped to 1, giving 0. Count 0 gives -1, so the
    // reserve is clamped and no helper starts.
    int wanted = std::min(count, std::max(options.width, 1)) - 1;
    helpers.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
    std::mutex pauseMutex;
    std::condition_variable_any pause;
    for (int t = 0; t < wanted && !stop.stop_requested(); ++t) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::exception &) { // no thread, or no memory for its start
            break;                         // fewer helpers: the calling thread still drains what is left
        }
        if (options.stagger.count() > 0 && t + 1 < wanted) {
            std::unique_lock lock(pauseMutex);
            // The predicate is never true, so this sleeps for the whole stagger, but the
            // stop_token overload wakes it early when a stop is requested. There is no pause after
            // the last helper.
            pause.wait_for(lock, stop, options.stagger, [] { return false; });
        }
    }
    // The caller drains too. Clearing the helpers then joins them, so every index handed out has
    // ended before ran is read.
    drain();
    helpers.clear(); // joins
    return ran.load();
}

JobRunner::JobRunner(ILogSink &log, IPrompt &prompt, IProgress &progress)
    : m_log(log), m_prompt(prompt), m_progress(progress)
{
}

JobRunner::~JobRunner()
{
    Shutdown();
}

void JobRunner::Shutdown()
{
    {
        MutexLock lock(m_mutex);
        m_shuttingDown = true;
        for (Job &job : m_jobs)
            job.thread.request_stop();
    }
    WaitAll();
}

JobRunner::StartResult JobRunner::Start(std::string kind, Body body, Options options)
{
    // ReapFinished takes the lock itself, so it runs before the lock here.
    ReapFinished();
    MutexLock lock(m_mutex);
    // A finishing job's handler may try to start the next one while the owner shuts down.
    if (m_shuttingDown)
        return {StartStatus::ShuttingDown, kNoJob};
    if (options.exclusive) {
        for (const Job &job : m_jobs) {
            if (job.running && job.kind == kind)
                return {StartStatus::AlreadyRunning, kNoJob};
        }
    }
    // A std::list keeps this record's address fixed while other jobs are added or erased, so the
    // pointer the thread captures stays valid until its own erase.
    Job &job = m_jobs.emplace_back();
    job.id = m_nextId++;
    job.kind = std::move(kind);
    try {
        // The job's first step waits for this lock, so its record is complete before it runs.
        job.thread = std::jthread([this, record = &job, body = std::move(body), options = std::move(options)](
                                      std::stop_token stop) { RunJob(stop, record, body, options); });
    } catch (const std::exception &) { // no thread, or no memory for its start
        m_jobs.pop_back();
        return {StartStatus::ThreadFailed, kNoJob};
    }
    // The thread id lets Wait, WaitAll and ReapFinished recognise a call made from the job's own
    // thread, which must not join itself.
    job.threadId = job.thread.get_id();
    return {StartStatus::Started, job.id};
}

void JobRunner::RunJob(const std::stop_token &stop, Job *job, const Body &body, const Options &options)
{
    {
        MutexLock lock(m_mutex); // see Start
    }
    // An option left null falls back to the runner's own sink.
    JobContext context{stop, options.log ? *options.log : m_log, options.prompt ? *options.prompt : m_prompt,
                       options.progress ? *options.progress : m_progress};
    try {
        body(context);
    } catch (const std::exception &error) {
        try {
            context.log.AppendDebugLine(std::string("job ended by an exception: ") + error.what() + "\r\n",
                                        true);
        } catch (const std::exception &) { // no memory for the line either
        }
    } catch (...) {
        try {
            context.log.AppendDebugLine("job ended by an exception\r\n", true);
        } catch (const std::exception &) {
        }
    }
    {
        MutexLock lock(m_mutex);
        // This is cleared before the handler runs, so an exclusive Start from the handler is not
        // refused. Waiters woken here may join, and the join lasts until the handler returns.
        job->running = false;
    }
    m_changed.notify_all();
    // Only the handler is left to run; a join of this thread waits for it.
    if (options.onFinished)
        options.onFinished();
    {
        MutexLock lock(m_mutex);
        // ReapFinished joins only records with this flag set.
        job->handled = true;
    }
}

JobRunner::JobList::iterator JobRunner::Find(JobId id)
{
    return std::find_if(m_jobs.begin(), m_jobs.end(), [id](const Job &job) { return job.id == id; });
}

JobRunner::JobList::const_iterator JobRunner::Find(JobId id) const
{
    return std::find_if(m_jobs.begin(), m_jobs.end(), [id](const Job &job) { return job.id == id; });
}

void JobRunner::RequestStop(JobId id)
{
    MutexLock lock(m_mutex);
    auto job = Find(id);
    if (job != m_jobs.end())
        job->thread.request_stop();
}

void JobRunner::RequestStop(std::string_view kind)
{
    MutexLock lock(m_mutex);
    for (Job &job : m_jobs) {
        if (job.kind == kind)
            job.thread.request_stop();
    }
}

void JobRunner::StopAll()
{
    MutexLock lock(m_mutex);
    for (Job &job : m_jobs)
        job.thread.request_stop();
}

void JobRunner::JoinAndErase(JobList::iterator job)
{
    // Moved out first: a second waiter sees a finished record without a thread and waits
    // for the erase instead of joining twice.
    std::jthread thread = std::move(job->thread);
    JobId id = job->id;
    // The lock is released for the join because the job still takes it to set handled. Holding it
    // here would deadlock.
    m_mutex.unlock();
    thread.join();
    m_mutex.lock();
    // The record is looked up again by id because the old iterator is not trusted after the lock
    // was released.
    auto again = Find(id);
    if (again != m_jobs.end())
        m_jobs.erase(again);
    m_changed.notify_all();
}

void JobRunner::Wait(JobId id)
{
    MutexLock lock(m_mutex);
    for (;;) {
        auto job = Find(id);
        if (job == m_jobs.end() || job->threadId == std::this_thread::get_id())
            return;
        // A finished record whose thread another waiter already moved out is not joinable, so this
        // waits for that waiter's erase notification.
        if (!job->running && job->thread.joinable()) {
            JoinAndErase(job);
            return;
        }
        m_changed.wait(m_mutex);
    }
}

void JobRunner::WaitAll()
{
    MutexLock lock(m_mutex);
    for (;;) {
        // The caller's own record is skipped, so a job calling WaitAll waits only for the others.
        auto pending = std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job &job) {
            return job.threadId != std::this_thread::get_id();
        });
        if (pending == m_jobs.end())
            return;
        if (!pending->running && pending->thread.joinable())
            JoinAndErase(pending);
        else
            m_changed.wait(m_mutex);
    }
}

void JobRunner::ReapFinished()
{
    MutexLock lock(m_mutex);
    for (;;) {
        auto finished = std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job &job) {
            // Only threads past their handler: two handlers that each start a job must
            // not end up joining each other.
            return job.handled && job.thread.joinable() && job.threadId != std::this_thread::get_id();
        });
        if (finished == m_jobs.end())
            return;
        JoinAndErase(finished);
    }
}

bool JobRunner::IsRunning(JobId id) const
{
    MutexLock lock(m_mutex);
    auto job = Find(id);
    return job != m_jobs.end() && job->running;
}

bool JobRunner::IsRunning(std::string_view kind) const
{
    MutexLock lock(m_mutex);
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [kind](const Job &job) { return job.running && job.kind == kind; });
}

int JobRunner::RunningCount() const
{
    MutexLock lock(m_mutex);
    // Only bodies still running are counted; finished records that await their join are not.
    return static_cast<int>(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const Job &job) { return job.running; }));
}
