#pragma once

#include <csignal>
#include <mutex>
#include <string>

#include "app/Application.h"
#include "core/Reporting.h"

// What the commands that run in the foreground until Ctrl+C (listen, serve) share.

// Their log lines are the command's output: standard output, one line each, with the
// panes' "\r\n" written as a plain line end. Debug lines go to standard error with
// --debug only.
class OutputLineSink final : public ILogSink {
public:
    explicit OutputLineSink(bool showDebug) : m_showDebug(showDebug) {}
    void AppendLogLine(std::string_view text, bool highlight) override;
    void AppendDebugLine(std::string_view text, bool highlight) override;

private:
    void Write(std::FILE *out, std::string_view text);
    bool m_showDebug;
    std::mutex m_mutex;
};

// Start-up messages (a port in use, a file that cannot be served), for a terminal:
// printed with the command's name, never waiting for an answer.
class MessagePrompt final : public IPrompt {
public:
    explicit MessagePrompt(std::string command) : m_command(std::move(command)) {}
    using IPrompt::Ask;
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override;

private:
    std::string m_command;
};

// SIGINT and SIGTERM are taken by the constructing thread with sigwait: built before any
// thread starts, so every thread started afterwards inherits the blocked mask and none
// of them is interrupted.
class StopSignals {
public:
    StopSignals();
    // Blocks until SIGINT or SIGTERM arrives.
    void Wait();

private:
    sigset_t m_signals;
};

// The application object of a foreground command: no settings file and no local address,
// only the listener and the package server it owns, over the command's sinks.
inline ApplicationOptions ForegroundApplicationOptions()
{
    ApplicationOptions options;
    options.localAddress = std::string();
    return options;
}
