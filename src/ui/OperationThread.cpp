#include "ui/OperationThread.h"

#include <QObject>

#include "core/DeviceList.h"

namespace {

// The sinks of a worker's own runner: a run reports through its operation, never through
// the job's context.
class NoPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view, std::string_view, Buttons buttons) override
    {
        return NegativeAnswer(buttons);
    }
};

std::unique_ptr<JobRunner> OwnRunner(JobRunner *jobs)
{
    if (jobs)
        return nullptr;
    static NullLogSink log;
    static NoPrompt prompt;
    static NullProgress progress;
    return std::make_unique<JobRunner>(log, prompt, progress);
}

} // namespace

OperationThread::OperationThread(QObject *context, JobRunner *jobs)
    : m_context(context), m_ownJobs(OwnRunner(jobs)), m_jobs(jobs ? *jobs : *m_ownJobs)
{
}

OperationThread::~OperationThread()
{
    Join();
}

void OperationThread::Join()
{
    m_running.store(false);
    m_closing.request_stop();
    m_jobs.RequestStop(m_job);
    m_jobs.Wait(m_job);
}

bool OperationThread::Start(const DeviceList &list, std::shared_ptr<IMinerOperation> operation,
                            Finished finished)
{
    if (m_running.load() || m_active)
        return false;
    m_running.store(true);
    m_active = true;
    JobRunner::StartResult started;
    try {
        started = m_jobs.Start("operation", [this, &list, operation = std::move(operation),
                                             finished = std::move(finished)](const JobContext &job) {
            // A stop of the job (the program closing) also wakes the run's network waits.
            std::stop_callback closing(job.stop, [this] { m_closing.request_stop(); });
            const OperationRunResult result = RunOperation(list, *operation, m_running, job.stop);
            m_running.store(false);
            // Back to idle on the GUI thread; dropped if the dialog is gone by then.
            QMetaObject::invokeMethod(
                m_context,
                [this, result, finished] {
                    m_active = false;
                    if (finished)
                        finished(result);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception &) { // no memory for the job's record
    }
    if (!started.Started()) {
        m_running.store(false);
        m_active = false;
        return false;
    }
    m_job = started.id;
    return true;
}
