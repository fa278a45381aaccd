#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "operations/OperationRunner.h"

class DeviceList;
class QObject;

// The worker of a bulk-operation dialog: at most one run at a time, walking the device
// list on its own thread, with the running flag that STOP clears. The dialogs that walk
// the list (the operation dialog, the pool dialog) share it. GUI thread only, except that
// the run itself happens on the worker thread.
class OperationThread {
public:
    // Called on the GUI thread once the worker has ended.
    using Finished = std::function<void(const OperationRunResult &result)>;

    // `context` is the dialog: the end of a run is posted to its thread and is dropped
    // once it is gone. Declare the member after everything the runs use, so that it is
    // joined before those are destroyed.
    explicit OperationThread(QObject *context);
    ~OperationThread(); // stops a run and waits for its worker
    OperationThread(const OperationThread &) = delete;
    OperationThread &operator=(const OperationThread &) = delete;

    // Starts `operation` over the chosen rows of `list`. False when a worker still exists
    // or the thread could not be started; the state is then idle as before.
    bool Start(const DeviceList &list, std::shared_ptr<IMinerOperation> operation, Finished finished);
    // STOP: the worker finishes the miner it is working on and ends before the next.
    void Stop() { m_running.store(false); }
    // Ends a run as fast as its waits allow and joins the worker. For closing only: the
    // network waits of the runs wake on it and stay stopped.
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
    std::atomic<bool> m_running{false};
    bool m_active = false;
    std::stop_source m_closing;
    std::jthread m_worker;
};
