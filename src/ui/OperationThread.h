#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/JobRunner.h"
#include "operations/OperationRunner.h"

class DeviceList;
class QObject;

// The worker of a bulk-operation dialog: at most one run at a time, walking the device
// list as a job ("operation") of the application's runner, with the running flag that
// STOP clears. The dialogs that walk the list (the operation dialog, the pool dialog)
// share it. GUI thread only, except that the run itself happens on the job's thread.
class OperationThread {
public:
    // Called on the GUI thread once the worker has ended.
    using Finished = std::function<void(const OperationRunResult &result)>;

    // `context` is the dialog: the end of a run is posted to its thread and is dropped
    // once it is gone. `jobs` is where the runs go; null gives the worker a runner of its
    // own. Declare the member after everything the runs use, so that it is joined before
    // those are destroyed.
    explicit OperationThread(QObject *context, JobRunner *jobs = nullptr);
    ~OperationThread(); // stops a run and waits for its job
    OperationThread(const OperationThread &) = delete;
    OperationThread &operator=(const OperationThread &) = delete;

    // Starts `operation` over the chosen rows of `list`. False when a worker still exists
    // or the job could not be started; the state is then idle as before.
    bool Start(const DeviceList &list, std::shared_ptr<IMinerOperation> operation, Finished finished);
    // STOP: the worker finishes the miner it is working on and ends before the next.
    void Stop() { m_running.store(false); }
    // Ends a run as fast as its waits allow and joins the job. For closing only: the
    // network waits of the runs wake on it and stay stopped. The runner's shutdown (the
    // program closing) does the same.
    void Join();
    // What the network waits of the runs wake on (NetContext::stop).
    std::stop_token ClosingToken() const { return m_closing.get_token(); }

    // The running flag: set from START until STOP or the end of the run.
    bool IsRunning() const { return m_running.load(); }
    // A worker exists (running, or finishing its miner after STOP) until its end has been
    // handled on the GUI thread.
    bool HasWorker() const { return m_active; }

private:
    QObject *m_context;
    std::unique_ptr<JobRunner> m_ownJobs; // only without a runner given
    JobRunner &m_jobs;
    std::atomic<bool> m_running{false};
    bool m_active = false;
    std::stop_source m_closing;
    JobRunner::JobId m_job = JobRunner::kNoJob;
};
