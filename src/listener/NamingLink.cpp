#include "listener/NamingLink.h"

void NamingLink::Attach(INamingDialog *dialog)
{
    MutexLock lock(m_mutex);
    m_dialog = dialog;
}

void NamingLink::Detach()
{
    MutexLock lock(m_mutex);
    m_dialog = nullptr;
    m_idle.wait(m_mutex, [this]() REQUIRES(m_mutex) { return m_calls == 0; });
}

bool NamingLink::IsAttached() const
{
    MutexLock lock(m_mutex);
    return m_dialog != nullptr;
}

bool NamingLink::WithDialog(const std::function<void(INamingDialog &)> &call)
{
    INamingDialog *dialog = nullptr;
    {
        MutexLock lock(m_mutex);
        if (!m_dialog)
            return false;
        dialog = m_dialog;
        ++m_calls;
    }
    // The call may wait for the operator: it runs without the lock, and Detach waits for
    // it to return instead of pulling the dialog away underneath it.
    struct Leave {
        NamingLink &link;
        ~Leave()
        {
            MutexLock lock(link.m_mutex);
            if (--link.m_calls == 0)
                link.m_idle.notify_all();
        }
    } leave{*this};
    call(*dialog);
    return true;
}
