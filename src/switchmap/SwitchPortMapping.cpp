#include "switchmap/SwitchPortMapping.h"

bool SwitchPortMapping::Start(std::vector<SwitchPortEntry> table, uint64_t generation,
                              SwitchWalkOptions options, Publish publish)
{
    MutexLock lock(m_mutex);
    if (m_started || table.empty())
        return false;
    m_started = true;
    options.publishGroup = [generation, publish = std::move(publish)](
                               const SwitchGroup &group, const std::vector<SwitchPortEntry> &walked) {
        if (publish)
            publish(generation, group,
                    std::vector<SwitchPortEntry>(walked.begin() + static_cast<std::ptrdiff_t>(group.begin),
                                                 walked.begin() + static_cast<std::ptrdiff_t>(group.end)));
    };
    m_thread =
        std::jthread([this, table = std::move(table), options = std::move(options)](std::stop_token stop) {
            WalkSwitchPorts(table, m_log, options, stop);
            MutexLock done(m_mutex);
            m_finished = true;
        });
    return true;
}

void SwitchPortMapping::Stop()
{
    std::jthread thread;
    {
        MutexLock lock(m_mutex);
        thread = std::move(m_thread);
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
