/*
 * Test helpers. They provide a unique temporary directory, a recorder of log and debug lines, a
 * prompt that replays queued answers, and ways to run a function, a program or a shell line in a
 * child process. Every RecordingLogSink and ScriptedPrompt method takes the object's mutex, so
 * code under test may call them from its own threads while the test reads. The fork helpers
 * translate wait statuses through StatusCode. The helpers' own failures in the child appear as
 * exit codes 120 to 124.
 */
#include "support/TestSupport.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

SandboxDir::SandboxDir()
{
    static std::atomic<int> counter{0};
    // The pid plus a process-wide counter keep sandboxes apart across processes and within one; a
    // leftover from a reused pid is removed first.
    m_path = std::filesystem::temp_directory_path() /
             ("farmpilot-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

SandboxDir::~SandboxDir()
{
    std::error_code ec;
    // Restores owner permissions first so a directory whose mode a test changed can still be
    // removed; the error_code forms keep the destructor from throwing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_path, ec);
}

void SandboxDir::Write(const std::string &name, const std::string &bytes) const
{
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string SandboxDir::Read(const std::string &name) const
{
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void RecordingLogSink::AppendLogLine(std::string_view text, bool highlight)
{
    std::lock_guard lock(m_mutex);
    // Stored with debug false; DebugText and LogText split lines by this flag.
    m_lines.push_back({std::string(text), highlight, false});
}

void RecordingLogSink::AppendDebugLine(std::string_view text, bool highlight)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back({std::string(text), highlight, true});
}

std::vector<RecordingLogSink::Line> RecordingLogSink::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::string RecordingLogSink::LogText() const
{
    std::lock_guard lock(m_mutex);
    std::string all;
    // Texts are joined with no separator, so line breaks appear only where the texts carry them.
    for (const Line &l : m_lines)
        if (!l.debug)
            all += l.text;
    return all;
}

std::string RecordingLogSink::DebugText() const
{
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const Line &l : m_lines)
        if (l.debug)
            all += l.text;
    return all;
}

bool RecordingLogSink::Contains(std::string_view needle) const
{
    std::lock_guard lock(m_mutex);
    // Searches lines of both panes.
    for (const Line &l : m_lines)
        if (l.text.find(needle) != std::string::npos)
            return true;
    return false;
}

void RecordingLogSink::Clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

void ScriptedPrompt::QueueAnswer(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

IPrompt::Answer ScriptedPrompt::Ask(std::string_view text, std::string_view, Buttons buttons)
{
    std::lock_guard lock(m_mutex);
    // Each question is recorded even when a queued answer serves it. With the queue empty, the
    // answer is NegativeAnswer(buttons). The second argument is ignored.
    m_questions.emplace_back(text);
    if (!m_answers.empty()) {
        Answer a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    return NegativeAnswer(buttons);
}

std::vector<std::string> ScriptedPrompt::Questions() const
{
    std::lock_guard lock(m_mutex);
    return m_questions;
}

namespace {

std::size_t AddressSpaceSize()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmSize is in kB and converted to bytes. If the line is missing the result is 0, which
        // RunWithAddressSpaceLimit treats as failure.
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
    }
    return 0;
}

bool LimitAddressSpace(std::size_t bytes)
{
    // Soft and hard limits are both set, so the child cannot raise them again.
    rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace

int RunWithAddressSpaceLimit(std::size_t extraBytes, const std::function<int()> &body)
{
    // Measured in the parent before fork, so the limit is the current size plus `extraBytes`. The
    // child returns -1 if fork fails, 120 if the limit cannot be set, 124 if the body throws (for
    // example bad_alloc), and otherwise the body's value or 128 plus the signal.
    std::size_t base = AddressSpaceSize();
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (base == 0 || !LimitAddressSpace(base + extraBytes))
            _exit(120);
        // The child must never return into the test runner, whatever the body throws.
        try {
            _exit(body());
        } catch (...) {
            _exit(124);
        }
    }
    int status = 0;
    // Retries a wait interrupted by a signal.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return StatusCode(status);
}

ProcessRun RunProcessWithAddressSpaceLimit(const std::vector<std::string> &argv, std::size_t limitBytes,
                                           const std::string &outPath, const std::string &errPath)
{
    // Here the limit is absolute, not added to a measured size. execv does not search PATH, so
    // argv[0] must be a path. A failed fork returns a default ProcessRun.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    ProcessRun run;
    pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(121);
        // The C library sizes thread stacks by this limit when the program starts.
        rlimit stack{1 << 20, 1 << 20};
        // Caps glibc's malloc arenas, each of which reserves address space that would count
        // against the limit.
        setenv("MALLOC_ARENA_MAX", "2", 1);
        if (setrlimit(RLIMIT_STACK, &stack) != 0 || !LimitAddressSpace(limitBytes))
            _exit(122);
        execv(args[0], args.data());
        _exit(123);
    }
    int status = 0;
    rusage usage{};
    // wait4 also reports the child's peak resident size, in kB.
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exitCode = StatusCode(status);
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

int StatusCode(int status)
{
    // A signal death maps to 128 plus the signal number, so SIGSEGV (11) gives 139; -1 for any
    // other status.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

ShellRun RunShellLine(const std::string &line)
{
    ShellRun run;
    // popen runs the line through the shell and only its stdout is captured. A failed popen
    // returns a default ShellRun, and a status that is not a normal exit gives -1.
    FILE *pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace testsupport
