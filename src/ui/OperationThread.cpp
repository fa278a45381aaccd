#include "ui/OperationThread.h"

#include <system_error>

#include <QObject>

#include "core/DeviceList.h"

OperationThread::OperationThread(QObject *context) : m_context(context) {}

OperationThread::~OperationThread()
{
    Join();
}

void OperationThread::Join()
{
    m_running.store(false);
    m_closing.request_stop();
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

bool OperationThread::Start(const DeviceList &list, std::shared_ptr<IMinerOperation> operation,
                            Finished finished)
{
    if (m_running.load() || m_active)
        return false;
    if (m_worker.joinable())
        m_worker.join(); // the last run's worker has already posted its end
    m_running.store(true);
    m_active = true;
    try {
        m_worker = std::jthread([this, &list, operation = std::move(operation),
                                 finished = std::move(finished)](std::stop_token stop) {
            const OperationRunResult result = RunOperation(list, *operation, m_running, std::move(stop));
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
    } catch (const std::system_error &) {
        m_running.store(false);
        m_active = false;
        return false;
    }
    return true;
}
