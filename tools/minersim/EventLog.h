#pragma once

// The record of every request the farm received: kept in memory for tests and, when a
// path is given, appended to a file as one JSON object per line.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/ThreadSafety.h"
#include "minersim/Farm.h"

namespace minersim {

class EventLog {
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    bool OpenFile(const std::string &path, std::string *error);
    void Append(Event event);
    std::vector<Event> All() const;
    std::vector<Event> For(const std::string &address) const;
    void Clear();
    bool WaitFor(const std::function<bool(const Event &)> &match, std::chrono::milliseconds timeout) const;

private:
    mutable Mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::vector<Event> m_events GUARDED_BY(m_mutex);
    std::FILE *m_file GUARDED_BY(m_mutex) = nullptr;
};

} // namespace minersim
