#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "core/ThreadSafety.h"
#include "net/DeviceDatagram.h"
#include "operations/Naming.h"

// What the report thread hands to an open naming dialog. Both calls come from the report
// thread and return only once the dialog has handled them (the operator has answered),
// or once `stop` is requested or the dialog closes; an implementation that hops to
// another thread must wake on both.
class INamingDialog {
public:
    virtual ~INamingDialog() = default;
    // A miner's announcement: the whole 512-byte report buffer.
    virtual void OnAnnouncement(const uint8_t (&datagram)[kDatagramBufferSize], std::stop_token stop) = 0;
    // A successful name-set report: show `text` in a box captioned "设置标识", raise
    // the position number by one, then AddNamedDevice(device).
    virtual void OnNameSet(const NamedDevice &device, std::string_view text, std::stop_token stop) = 0;
};

// The link between the report thread and the naming dialog: the reference to the dialog
// while it is open, and the naming busy mark. Any thread.
class NamingLink {
public:
    // The dialog has opened.
    void Attach(INamingDialog *dialog);
    // The dialog is closing: no call starts from now on, and this returns once no call
    // runs. The dialog must first make its pending waits return, or this waits for them.
    void Detach();
    bool IsAttached() const;

    // Runs `call` with the dialog when one is attached; false when none is.
    bool WithDialog(const std::function<void(INamingDialog &)> &call);

    // Set once an announcement has been handed over; cleared by a name-set report and
    // by the dialog, which clears it for every event it receives.
    bool IsBusy() const { return m_busy.load(); }
    void SetBusy() { m_busy.store(true); }
    void ClearBusy() { m_busy.store(false); }

private:
    mutable Mutex m_mutex;
    std::condition_variable_any m_idle;
    INamingDialog *m_dialog GUARDED_BY(m_mutex) = nullptr;
    int m_calls GUARDED_BY(m_mutex) = 0;
    std::atomic<bool> m_busy{false};
};
