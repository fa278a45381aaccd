#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Reporting.h"

namespace testsupport {

// Polls a predicate until it holds or the deadline passes; never a fixed sleep.
inline bool WaitFor(const std::function<bool()> &predicate,
                    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

// A fresh directory under the system temp dir, removed with everything in it.
class SandboxDir {
public:
    SandboxDir();
    ~SandboxDir();
    SandboxDir(const SandboxDir &) = delete;
    SandboxDir &operator=(const SandboxDir &) = delete;
    const std::filesystem::path &Path() const { return m_path; }
    std::string File(const std::string &name) const { return (m_path / name).string(); }
    void Write(const std::string &name, const std::string &bytes) const;
    std::string Read(const std::string &name) const;

private:
    std::filesystem::path m_path;
};

// Records every log text with its highlight flag, thread-safe.
class RecordingLogSink final : public ILogSink {
public:
    struct Line {
        std::string text;
        bool highlight;
        bool debug;
    };
    void AppendLogLine(std::string_view text, bool highlight) override;
    void AppendDebugLine(std::string_view text, bool highlight) override;
    std::vector<Line> Lines() const;
    std::string LogText() const;                  // the operation log, concatenated
    std::string DebugText() const;                // the debug log, concatenated
    bool Contains(std::string_view needle) const; // in either log
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Answers questions from a queue; records every question. An empty queue answers the
// default (Ok for Ok boxes, Cancel/No otherwise).
class ScriptedPrompt final : public IPrompt {
public:
    void QueueAnswer(Answer answer);
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override;
    std::vector<std::string> Questions() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<std::string> m_questions;
};

} // namespace testsupport
