#pragma once

#include <mutex>

#include "core/Reporting.h"

// The CLI's log sink: the operation log goes to standard error (red when highlighted and
// standard error is a terminal); the debug log only with --debug. One lock keeps texts
// from different threads whole and in call order.
class CliLogSink final : public ILogSink {
public:
    explicit CliLogSink(bool showDebug);
    void AppendLogLine(std::string_view text, bool highlight) override;
    void AppendDebugLine(std::string_view text, bool highlight) override;

private:
    void Write(std::string_view text, bool highlight, const char *colour);
    bool m_showDebug;
    bool m_colour;
    std::mutex m_mutex;
};

// The CLI's prompter: prints every message to standard error. Questions are answered
// yes when --yes was given, otherwise no (a headless run never waits for a person).
// Asked from a job that has been stopped, it prints nothing and answers Cancel/No.
class CliPrompt final : public IPrompt {
public:
    explicit CliPrompt(bool assumeYes) : m_assumeYes(assumeYes) {}
    using IPrompt::Ask;
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override;

protected:
    Answer AskUntilStopped(std::string_view text, std::string_view caption, Buttons buttons,
                           std::stop_token stop) override;

private:
    bool m_assumeYes;
    std::mutex m_mutex;
};
