#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include "ui/QtPrompt.h"

namespace {

// A worker's question is answered by the box the GUI thread shows; a question whose job
// is stopped wakes with the negative answer and its box never comes up.
TEST(QtPrompt, AWorkerGetsTheBoxAnswerAndAStoppedJobWakesWithoutABox)
{
    QWidget parent;
    CQtPrompt prompt(&parent);
    std::atomic<int> shown{0};
    prompt.SetBoxRunner([&](QWidget *, const QString &, const QString &, IPrompt::Buttons) {
        ++shown;
        return IPrompt::Answer::Yes;
    });

    std::atomic<int> answered{-1};
    std::thread asking([&] {
        answered =
            static_cast<int>(prompt.Ask("Go on?", "FarmPilot", IPrompt::Buttons::YesNo, std::stop_token{}));
    });
    QTRY_COMPARE(answered.load(), static_cast<int>(IPrompt::Answer::Yes));
    asking.join();
    EXPECT_EQ(shown.load(), 1);

    std::stop_source stop;
    answered = -1;
    std::thread stopped([&] {
        answered =
            static_cast<int>(prompt.Ask("Go on?", "FarmPilot", IPrompt::Buttons::YesNo, stop.get_token()));
    });
    // The GUI thread does not run its event loop here, so the question cannot be shown
    // before the stop; the stop alone must wake the worker.
    stop.request_stop();
    stopped.join();
    EXPECT_EQ(answered.load(), static_cast<int>(IPrompt::Answer::No));
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_EQ(shown.load(), 1);
}

} // namespace
