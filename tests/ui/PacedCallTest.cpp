#include <gtest/gtest.h>

#include <QTest>

#include "ui/PacedCall.h"

namespace {

TEST(PacedCall, FirstRequestRunsAtOnceAndABurstFoldsIntoOneLaterRun)
{
    QObject owner;
    int runs = 0;
    CPacedCall pace(
        std::chrono::milliseconds(50), [&runs] { ++runs; }, &owner);

    pace.Request();
    EXPECT_EQ(runs, 1);
    for (int i = 0; i < 100; ++i)
        pace.Request();
    EXPECT_EQ(runs, 1);
    QTRY_COMPARE(runs, 2);
    // Nothing was requested after the folded run, so nothing more runs.
    QTest::qWait(150);
    EXPECT_EQ(runs, 2);
    // A request long after the last run is not held back.
    pace.Request();
    EXPECT_EQ(runs, 3);
}

} // namespace
