/*
 * Implements the CLI's log sink and prompter, both writing to standard error and each serialising
 * its output with its own mutex. The log sink colours highlighted lines only when standard error
 * is a terminal. The prompter never reads input; it answers from --yes.
 */
#include "cli/CliSinks.h"

#include <cstdio>

#include <unistd.h>

// Whether to colour is decided once, at construction.
CliLogSink::CliLogSink(bool showDebug) : m_showDebug(showDebug), m_colour(isatty(STDERR_FILENO) != 0) {}

void CliLogSink::AppendLogLine(std::string_view text, bool highlight)
{
    Write(text, highlight, "\033[31m");
}

void CliLogSink::AppendDebugLine(std::string_view text, bool highlight)
{
    // Debug lines are dropped unless --debug was given; highlighted ones are blue, while
    // highlighted log lines are red.
    if (m_showDebug)
        Write(text, highlight, "\033[34m");
}

void CliLogSink::Write(std::string_view text, bool highlight, const char *colour)
{
    std::lock_guard lock(m_mutex);
    bool coloured = highlight && m_colour;
    if (coloured)
        std::fputs(colour, stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (coloured)
        std::fputs("\033[0m", stderr);
    // Flushed after every text, so lines from several threads show at once and in order.
    std::fflush(stderr);
}

IPrompt::Answer CliPrompt::Ask(std::string_view text, std::string_view caption, Buttons buttons)
{
    return AskUntilStopped(text, caption, buttons, {});
}

IPrompt::Answer CliPrompt::AskUntilStopped(std::string_view text, std::string_view caption, Buttons buttons,
                                           std::stop_token stop)
{
    // Several workers may ask at once; the one that waited for the lock behind a stop
    // request answers without printing a question nobody will act on.
    std::lock_guard lock(m_mutex);
    if (stop.stop_requested())
        return NegativeAnswer(buttons);
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::OkCancel:
        // OkCancel and YesNo get the positive answer only with --yes; a plain Ok message is
        // answered Ok after printing.
        return m_assumeYes ? Answer::Ok : Answer::Cancel;
    case Buttons::YesNo:
        return m_assumeYes ? Answer::Yes : Answer::No;
    }
    return Answer::Cancel;
}
