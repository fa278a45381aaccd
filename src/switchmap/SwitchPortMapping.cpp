/*
 * Runs the switch-port walk once in the background and guards its state with m_mutex. Start wraps
 * publish so each group arrives with the table's generation and only its own slice of entries. It
 * then runs WalkSwitchPorts as a JobRunner job or on a std::jthread, and Stop cancels and waits
 * for whichever was used. ApplyLearnedMacs copies a published group's MACs into the live table.
 */
#include "switchmap/SwitchPortMapping.h"

bool SwitchPortMapping::Start(std::vector<SwitchPortEntry> table, uint64_t generation,
                              SwitchWalkOptions options, Publish publish)
{
    MutexLock lock(m_mutex);
    // m_started stays set even when the job below fails to start, so a second Start is refused
    // either way.
    if (m_started || table.empty())
        return false;
    m_started = true;
    // The slice is walked[group.begin, group.end), e.g. group 4..7 hands on three entries.
    options.publishGroup = [generation, publish = std::move(publish)](
                               const SwitchGroup &group, const std::vector<SwitchPortEntry> &walked) {
        if (publish)
            publish(generation, group,
                    std::vector<SwitchPortEntry>(walked.begin() + static_cast<std::ptrdiff_t>(group.begin),
                                                 walked.begin() + static_cast<std::ptrdiff_t>(group.end)));
    };
    auto walk = [this, table = std::move(table), options = std::move(options)](const std::stop_token &stop) {
        WalkSwitchPorts(table, m_log, options, stop);
        MutexLock done(m_mutex);
        m_finished = true;
    };
    if (!m_jobs) {
        // std::jthread passes its own stop token to the lambda, and Stop triggers it through
        // request_stop.
        m_thread = std::jthread(std::move(walk));
        return true;
    }
    const JobRunner::StartResult started =
        m_jobs->Start("switch-walk", [walk = std::move(walk)](const JobContext &job) { walk(job.stop); });
    m_job = started.id;
    return started.Started();
}

void SwitchPortMapping::Stop()
{
    std::jthread thread;
    JobRunner::JobId job = JobRunner::kNoJob;
    {
        MutexLock lock(m_mutex);
        thread = std::move(m_thread);
        job = m_job;
    }
    if (m_jobs && job != JobRunner::kNoJob) {
        m_jobs->RequestStop(job);
        m_jobs->Wait(job);
        // Done with the runner: a later Stop (the destructor's) does not reach it again.
        MutexLock lock(m_mutex);
        m_job = JobRunner::kNoJob;
    }
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

bool SwitchPortMapping::Finished() const
{
    MutexLock lock(m_mutex);
    return m_finished;
}

bool ApplyLearnedMacs(std::vector<SwitchPortEntry> &live, const SwitchGroup &group,
                      const std::vector<SwitchPortEntry> &groupEntries)
{
    // Every entry is checked before any is written, so a mismatch leaves live untouched.
    if (group.end > live.size() || group.end - group.begin != groupEntries.size())
        return false;
    for (size_t i = 0; i < groupEntries.size(); ++i) {
        const SwitchPortEntry &was = groupEntries[i];
        const SwitchPortEntry &now = live[group.begin + i];
        if (now.switchAddress != was.switchAddress || now.port != was.port || now.position != was.position)
            return false;
    }
    for (size_t i = 0; i < groupEntries.size(); ++i)
        live[group.begin + i].learnedMac = groupEntries[i].learnedMac;
    return true;
}
