/*
 * Routes foreground command output: log lines go to standard output, debug lines go to standard
 * error when enabled, prompts are printed and answered Cancel, and SIGINT/SIGTERM are blocked for
 * a later sigwait.
 */
#include "cli/ForegroundRun.h"

#include <cstdio>
#include <pthread.h>

void OutputLineSink::AppendLogLine(std::string_view text, bool)
{
    Write(stdout, text);
}

void OutputLineSink::AppendDebugLine(std::string_view text, bool)
{
    if (m_showDebug)
        Write(stderr, text);
}

void OutputLineSink::Write(std::FILE *out, std::string_view text)
{
    // Every trailing CR and LF is stripped, so "ok\r\n" prints as "ok" followed by exactly one
    // newline.
    while (text.ends_with("\n") || text.ends_with("\r"))
        text.remove_suffix(1);
    // One mutex covers both streams, so whole lines from different threads never interleave.
    std::lock_guard lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

IPrompt::Answer MessagePrompt::Ask(std::string_view text, std::string_view, Buttons)
{
    std::fprintf(stderr, "farmpilot-cli %s: %.*s\n", m_command.c_str(), static_cast<int>(text.size()),
                 text.data());
    return Answer::Cancel;
}

StopSignals::StopSignals()
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

void StopSignals::Wait()
{
    int signal = 0;
    sigwait(&m_signals, &signal);
}
