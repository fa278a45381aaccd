#pragma once

#include <stop_token>
#include <string>
#include <string_view>

// The small interfaces through which the UI-free library reports to its front end.
// The GUI implements them with Qt adapters that hop to the GUI thread; the CLI prints;
// tests use scripted or recording implementations (tests/support).

// The two log outputs. Callable from any thread; each text arrives whole and in call
// order. Texts carry their own line ends ("\r\n" as a rule); the sink adds none.
// Implementations never block for long.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    // Operation log: always shown; highlight is red.
    virtual void AppendLogLine(std::string_view text, bool highlight) = 0;
    // Debug log: dropped while the debug pane is hidden; highlight is blue.
    virtual void AppendDebugLine(std::string_view text, bool highlight) = 0;
};

// The single way the core talks to the operator: a message or a question.
// Callable from any thread. From a worker the call blocks until the operator answers
// (or the front end cancels, which answers Cancel/No).
class IPrompt {
public:
    enum class Buttons { Ok, OkCancel, YesNo };
    enum class Answer { Ok, Cancel, Yes, No };
    virtual ~IPrompt() = default;
    virtual Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) = 0;

    // The same from a job: the wait also ends, with the negative answer, once `stop` is
    // requested, so a stopped job never waits on a box the operator may not answer.
    // A stop requested before the call shows nothing.
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons, std::stop_token stop)
    {
        if (stop.stop_requested())
            return NegativeAnswer(buttons);
        return AskUntilStopped(text, caption, buttons, std::move(stop));
    }

    void Show(std::string_view text, std::string_view caption = "FarmPilot")
    {
        Ask(text, caption, Buttons::Ok);
    }
    bool Confirm(std::string_view text, std::string_view caption = "FarmPilot")
    {
        Answer a = Ask(text, caption, Buttons::OkCancel);
        return a == Answer::Ok || a == Answer::Yes;
    }

    // What a box answers when nobody can: Ok for a message, Cancel or No for a question.
    static Answer NegativeAnswer(Buttons buttons)
    {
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

protected:
    // A prompt that waits for a person overrides this so that the wait wakes on `stop`.
    // The default suits prompts that answer at once (scripted, printed).
    virtual Answer AskUntilStopped(std::string_view text, std::string_view caption, Buttons buttons,
                                   std::stop_token stop)
    {
        (void)stop;
        return Ask(text, caption, buttons);
    }
};

// Progress of a long run (scan, update). Callable from any thread; the latest value wins.
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void SetProgress(int done, int total, std::string_view status) = 0;
};

// Sinks that drop everything, for callers that have nothing to report to.
class NullLogSink final : public ILogSink {
public:
    void AppendLogLine(std::string_view, bool) override {}
    void AppendDebugLine(std::string_view, bool) override {}
};

class NullProgress final : public IProgress {
public:
    void SetProgress(int, int, std::string_view) override {}
};
