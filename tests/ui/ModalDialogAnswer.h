#pragma once

#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

namespace uitest {

// Answers the next modal dialog of type T once it is up: a repeating timer watches for
// it, hands it to answer and stops. Without such a dialog before the deadline it stops
// too, so a test that expected one fails on its own checks instead of hanging.
template <typename T>
void AnswerNextModal(QObject *context, std::function<void(T *)> answer, int deadlineMs = 5000)
{
    auto *timer = new QTimer(context);
    QDeadlineTimer deadline(deadlineMs);
    QObject::connect(timer, &QTimer::timeout, context, [timer, deadline, answer = std::move(answer)] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        } else if (deadline.hasExpired()) {
            // Close whatever is up, one box per tick, until nothing modal is left.
            if (QWidget *other = QApplication::activeModalWidget()) {
                qWarning("closing unexpected modal %s: %s", other->metaObject()->className(),
                         qPrintable(other->windowTitle()));
                other->close();
                return;
            }
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

} // namespace uitest
