#include "support/TestSupport.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace testsupport {

SandboxDir::SandboxDir()
{
    static std::atomic<int> counter{0};
    m_path = std::filesystem::temp_directory_path() /
             ("farmpilot-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

SandboxDir::~SandboxDir()
{
    std::error_code ec;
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
    m_questions.emplace_back(text);
    if (!m_answers.empty()) {
        Answer a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::OkCancel:
        return Answer::Cancel;
    case Buttons::YesNo:
        return Answer::No;
    }
    return Answer::Cancel;
}

std::vector<std::string> ScriptedPrompt::Questions() const
{
    std::lock_guard lock(m_mutex);
    return m_questions;
}

} // namespace testsupport
