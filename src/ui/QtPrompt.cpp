#include "ui/QtPrompt.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "ui/QtText.h"

CQtPrompt::CQtPrompt(QWidget *parent) : QObject(parent), m_parent(parent), m_runner(&CQtPrompt::RunMessageBox)
{
}

CQtPrompt::~CQtPrompt()
{
    Cancel();
}

IPrompt::Answer CQtPrompt::Ask(std::string_view text, std::string_view caption, Buttons buttons)
{
    return AskUntilStopped(text, caption, buttons, {});
}

IPrompt::Answer CQtPrompt::AskUntilStopped(std::string_view text, std::string_view caption, Buttons buttons,
                                           std::stop_token stop)
{
    if (QThread::currentThread() == thread())
        return m_runner(m_parent.data(), FromUtf8(text), FromUtf8(caption), buttons);
    return AskFromWorker(FromUtf8(text), FromUtf8(caption), buttons, std::move(stop));
}

IPrompt::Answer CQtPrompt::AskFromWorker(const QString &text, const QString &caption, Buttons buttons,
                                         std::stop_token stop)
{
    auto question = std::make_shared<Question>();
    question->buttons = buttons;
    std::future<Answer> answer = question->answer.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return NegativeAnswer(buttons);
        m_waiting.insert(question);
        // The box is a widget and must be built on the GUI thread; this worker only waits.
        // Posted under the lock, so a Cancel() that the destructor runs meanwhile sees the
        // question, and the posted call dies with the object.
        QMetaObject::invokeMethod(
            this, [this, question, text, caption] { ShowQueued(question, text, caption); },
            Qt::QueuedConnection);
    }
    // The stop callback touches only the question, never this object: the job may be
    // stopped while the prompt is being destroyed. A box not shown yet is then skipped.
    std::stop_callback wake(stop, [question] { question->Fulfil(NegativeAnswer(question->buttons)); });
    // Whoever answers has taken the question out of m_waiting already (or Cancel() and
    // ShowQueued will drop it): once woken, the worker no longer touches this object,
    // which may be gone by then.
    return answer.get();
}

void CQtPrompt::ShowQueued(const std::shared_ptr<Question> &question, const QString &text,
                           const QString &caption)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return; // Cancel() has answered it already
        if (question->done) {
            m_waiting.erase(question); // its job was stopped before the box came up
            return;
        }
    }
    const Answer answer = m_runner(m_parent.data(), text, caption, question->buttons);
    {
        std::lock_guard lock(m_mutex);
        m_waiting.erase(question);
    }
    question->Fulfil(answer);
}

void CQtPrompt::Cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const auto &question : m_waiting)
        question->Fulfil(NegativeAnswer(question->buttons));
    m_waiting.clear();
}

IPrompt::Answer CQtPrompt::RunMessageBox(QWidget *parent, const QString &text, const QString &caption,
                                         Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        QMessageBox::information(parent, caption, text, QMessageBox::Ok);
        return Answer::Ok;
    case Buttons::OkCancel:
        return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) == QMessageBox::Ok
                   ? Answer::Ok
                   : Answer::Cancel;
    case Buttons::YesNo:
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes
                   ? Answer::Yes
                   : Answer::No;
    }
    return Answer::Cancel;
}
