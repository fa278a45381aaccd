#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/JobRunner.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "core/ThreadSafety.h"
#include "switchmap/SwitchPortWalk.h"

// The switch-port walk of the program's start: once per run, as a job ("switch-walk") of
// the given runner (on a thread of its own without one), over a copy of the switch table.
// Each completed group is handed to `publish` on the walking thread together with the
// generation of the table it was copied from; the owner applies it on its own thread
// (ApplyLearnedMacs) unless the switch file was loaded again in the meantime. Start and
// Stop are called by the owner's thread; the destructor stops.
class SwitchPortMapping {
public:
    using Publish = std::function<void(uint64_t generation, const SwitchGroup &group,
                                       std::vector<SwitchPortEntry> groupEntries)>;

    explicit SwitchPortMapping(ILogSink &log, JobRunner *jobs = nullptr) : m_log(log), m_jobs(jobs) {}
    ~SwitchPortMapping() { Stop(); }
    SwitchPortMapping(const SwitchPortMapping &) = delete;
    SwitchPortMapping &operator=(const SwitchPortMapping &) = delete;

    // Starts the walk; false (and nothing runs) when the table is empty or a walk was
    // started before: nothing restarts it.
    bool Start(std::vector<SwitchPortEntry> table, uint64_t generation, SwitchWalkOptions options,
               Publish publish);
    // Ends the walk before its next request and waits for the thread: at most one
    // request's time-out and retries when a switch is silent.
    void Stop();
    bool Finished() const;

private:
    ILogSink &m_log;
    JobRunner *m_jobs;
    mutable Mutex m_mutex;
    JobRunner::JobId m_job GUARDED_BY(m_mutex) = JobRunner::kNoJob;
    bool m_started GUARDED_BY(m_mutex) = false;
    bool m_finished GUARDED_BY(m_mutex) = false;
    std::jthread m_thread GUARDED_BY(m_mutex);
};

// Writes the learned MACs of one walked group into the live table. False, and nothing
// changes, when the live table no longer holds the entries the walk started from.
bool ApplyLearnedMacs(std::vector<SwitchPortEntry> &live, const SwitchGroup &group,
                      const std::vector<SwitchPortEntry> &groupEntries);
