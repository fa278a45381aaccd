/*
 * Keeps every logged event in a mutex-guarded vector, optionally mirroring each one as a JSON line
 * in an append-mode file. Tests can block until some event matches. Append writes the file line,
 * trims memory, stores the event and wakes waiters, and readers copy under the same lock.
 */
#include "minersim/EventLog.h"

#include <cstring>

namespace minersim {

namespace {

// Memory stays bounded on a long demo run; the file keeps everything.
constexpr size_t kMaxEventsInMemory = 500000;

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

std::string Event::ToJson() const
{
    return "{\"time\":" + std::to_string(timeMs) + ",\"miner\":" + JsonString(miner) +
           ",\"port\":" + std::to_string(port) + ",\"command\":" + JsonString(command) +
           ",\"parameter\":" + JsonString(parameter) + ",\"head\":" + JsonString(headHex) + "}";
}

EventLog::~EventLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool EventLog::OpenFile(const std::string &path, std::string *error)
{
    // The file is opened before the lock is taken. On failure the previous file stays in use.
    std::FILE *f = std::fopen(path.c_str(), "a");
    if (!f) {
        if (error)
            *error = "cannot open event log " + path + ": " + std::strerror(errno);
        return false;
    }
    MutexLock lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = f;
    return true;
}

void EventLog::Append(Event event)
{
    {
        MutexLock lock(m_mutex);
        if (m_file) {
            std::string line = event.ToJson() + "\n";
            std::fwrite(line.data(), 1, line.size(), m_file);
            // Flushing after each line keeps the file complete even if the process dies mid-run.
            std::fflush(m_file);
        }
        if (m_events.size() >= kMaxEventsInMemory)
            m_events.erase(m_events.begin(), m_events.begin() + kMaxEventsInMemory / 10);
        m_events.push_back(std::move(event));
    }
    // Waiters are woken after the lock is released.
    m_changed.notify_all();
}

std::vector<Event> EventLog::All() const
{
    MutexLock lock(m_mutex);
    return m_events;
}

std::vector<Event> EventLog::For(const std::string &address) const
{
    MutexLock lock(m_mutex);
    std::vector<Event> out;
    for (const Event &e : m_events)
        if (e.miner == address)
            out.push_back(e);
    return out;
}

void EventLog::Clear()
{
    MutexLock lock(m_mutex);
    // Only memory is cleared; lines already written to the file remain.
    m_events.clear();
}

bool EventLog::WaitFor(const std::function<bool(const Event &)> &match,
                       std::chrono::milliseconds timeout) const
{
    MutexLock lock(m_mutex);
    // Events logged before the call count too, so a match already present returns true at once.
    return m_changed.wait_for(m_mutex, timeout, [&]() REQUIRES(m_mutex) {
        for (const Event &e : m_events)
            if (match(e))
                return true;
        return false;
    });
}

} // namespace minersim
