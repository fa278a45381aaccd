#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/Reporting.h"

// The operator prompt of the GUI. On the GUI thread the box is shown at once; from a
// worker the question is posted to the GUI thread and the worker waits for the answer.
// Cancel() (shutdown) answers every waiting question with Cancel/No, so no worker stays
// blocked on a box that will never be shown. Create on the GUI thread.
class CQtPrompt final : public QObject, public IPrompt {
    Q_OBJECT
public:
    // Shows one box and returns the answer; GUI thread. Tests put a scripted one here.
    using BoxRunner =
        std::function<Answer(QWidget *parent, const QString &text, const QString &caption, Buttons buttons)>;

    explicit CQtPrompt(QWidget *parent);
    ~CQtPrompt() override;

    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override;

    void SetBoxRunner(BoxRunner runner) { m_runner = std::move(runner); }
    void Cancel();

    static Answer RunMessageBox(QWidget *parent, const QString &text, const QString &caption,
                                Buttons buttons);

private:
    struct Question {
        std::promise<Answer> answer;
        std::once_flag answered;
        Buttons buttons;
        void Fulfil(Answer a)
        {
            std::call_once(answered, [&] { answer.set_value(a); });
        }
    };
    Answer AskFromWorker(const QString &text, const QString &caption, Buttons buttons);
    void ShowQueued(const std::shared_ptr<Question> &question, const QString &text, const QString &caption);
    static Answer NegativeAnswer(Buttons buttons);

    QPointer<QWidget> m_parent;
    BoxRunner m_runner;
    std::mutex m_mutex;
    std::set<std::shared_ptr<Question>> m_waiting; // guarded by m_mutex
    bool m_cancelled = false;                      // guarded by m_mutex
};
