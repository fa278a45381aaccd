#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Reporting.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FARMPILOT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FARMPILOT_TEST_SANITIZED 1
#endif
#endif

namespace testsupport {

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space at start-up, so
// a limit on it (RLIMIT_AS) cannot be set in such a build; memory tests skip there.
#ifdef FARMPILOT_TEST_SANITIZED
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Runs body in a forked child whose address space may grow by at most extraBytes beyond
// its size at the fork, so that a fault which allocates without bound fails (bad_alloc,
// abort) instead of swapping the machine. Returns the body's result, or 128 + signal when
// the child died of one. Call it only while the test runs no other thread.
int RunWithAddressSpaceLimit(std::size_t extraBytes, const std::function<int()> &body);

struct ProcessRun {
    int exitCode = -1; // 128 + signal when killed by one
    long maxRssKb = 0; // peak resident size
};

// Runs a program (argv[0] a path) with its standard output and error sent to files, its
// address space limited to limitBytes, its threads' stacks to 1 MiB and at most two
// malloc arenas: a program with hundreds of threads otherwise reserves gigabytes of
// address space that it never touches. Waits for it and reports its peak resident size.
ProcessRun RunProcessWithAddressSpaceLimit(const std::vector<std::string> &argv, std::size_t limitBytes,
                                           const std::string &outPath, const std::string &errPath);

// A wait status as a shell reports it: the exit code, or 128 + the signal that killed it.
int StatusCode(int status);

// What a shell line printed on standard output, and its exit code (-1 when it did not
// exit normally or could not be started).
struct ShellRun {
    int exitCode = -1;
    std::string out;
};
ShellRun RunShellLine(const std::string &line);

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
    using IPrompt::Ask;
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override;
    std::vector<std::string> Questions() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<std::string> m_questions;
};

} // namespace testsupport
