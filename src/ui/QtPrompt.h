#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/Reporting.h"

// The operator prompt of the GUI. On the GUI thread the box is shown at once; from a
// worker the question is posted to the GUI thread and the worker waits for the answer.
// Cancel() (shutdown) answers every waiting question with Cancel/No, so no worker stays
// blocked on a box that will never be shown; a question asked with a stop token is
// answered the same way when its job is stopped. Create on the GUI thread.
class CQtPrompt final : public QObject, public IPrompt {
    Q_OBJECT
public:
    // Shows one box and returns the answer; GUI thread. Tests put a scripted one here.
    using BoxRunner =
        std::function<Answer(QWidget *parent, const QString &text, const QString &caption, Buttons buttons)>;

    explicit CQtPrompt(QWidget *parent);
    ~CQtPrompt() override;

    using IPrompt::Ask;
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override;

    void SetBoxRunner(BoxRunner runner) { m_runner = std::move(runner); }
    void Cancel();

    static Answer RunMessageBox(QWidget *parent, const QString &text, const QString &caption,
                                Buttons buttons);

protected:
    Answer AskUntilStopped(std::string_view text, std::string_view caption, Buttons buttons,
                           std::stop_token stop) override;

private:
    struct Question {
        std::promise<Answer> answer;
        std::once_flag answered;
        std::atomic<bool> done{false};
        Buttons buttons;
        void Fulfil(Answer a)
        {
            std::call_once(answered, [&] {
                done = true;
                answer.set_value(a);
            });
        }
    };
    Answer AskFromWorker(const QString &text, const QString &caption, Buttons buttons, std::stop_token stop);
    void ShowQueued(const std::shared_ptr<Question> &question, const QString &text, const QString &caption);

    QPointer<QWidget> m_parent;
    BoxRunner m_runner;
    std::mutex m_mutex;
    std::set<std::shared_ptr<Question>> m_waiting; // guarded by m_mutex
    bool m_cancelled = false;                      // guarded by m_mutex
};
