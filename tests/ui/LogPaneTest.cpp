/*
 * Checks the log panes and the sink that feeds them. CQtLogSink takes operation and debug lines,
 * from the GUI thread or from workers, and they reach the two CLogPane widgets. Along the way,
 * each pane applies its own highlight colour, turns line ends into plain newlines and keeps each
 * thread's lines in order, and debug lines are dropped while the debug pane is hidden. The last
 * test checks the pane's context menu captions in both languages and its Copy and Clear actions.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QMenu>
#include <QTest>

#include "core/UiLanguage.h"
#include "ui/LogPane.h"
#include "ui/QtLogSink.h"

namespace {

// Reads the foreground colour at the first match of word; a missing word fails the test, and the
// colour then comes from a null cursor's format.
QColor ColourAt(CLogPane &pane, const QString &word)
{
    QTextCursor cursor = pane.document()->find(word);
    EXPECT_FALSE(cursor.isNull()) << word.toStdString();
    return cursor.charFormat().foreground().color();
}

struct Panes {
    // Each pane gets its own highlight colour, so the tests can tell which pane coloured a line.
    CLogPane log{QColor(255, 0, 0)};
    CLogPane debug{QColor(0, 0, 255)};
    CQtLogSink sink{&log, &debug};
};

TEST(LogPane, HighlightColoursOneTextOnly)
{
    Panes panes;
    panes.sink.SetDebugVisible(true);
    panes.sink.AppendLogLine("alpha\r\n", true);
    panes.sink.AppendLogLine("beta\r\n", false);
    panes.sink.AppendDebugLine("gamma\r\n", true);
    panes.sink.AppendDebugLine("delta\r\n", false);
    // After Flush the queued lines are in the panes, so the checks below need no polling.
    panes.sink.Flush();
    // Each "\r\n" from the sink becomes a single "\n" in the pane.
    EXPECT_EQ(panes.log.toPlainText(), QStringLiteral("alpha\nbeta\n"));
    EXPECT_EQ(ColourAt(panes.log, QStringLiteral("alpha")), QColor(255, 0, 0));
    EXPECT_NE(ColourAt(panes.log, QStringLiteral("beta")), QColor(255, 0, 0));
    EXPECT_EQ(ColourAt(panes.debug, QStringLiteral("gamma")), QColor(0, 0, 255));
    EXPECT_NE(ColourAt(panes.debug, QStringLiteral("delta")), QColor(0, 0, 255));
}

TEST(LogPane, DebugLinesWrittenWhileHiddenNeverAppear)
{
    Panes panes;
    // The debug pane starts hidden, so this line is discarded rather than held for later.
    panes.sink.AppendDebugLine("hidden\r\n", false);
    panes.sink.SetDebugVisible(true);
    panes.sink.AppendDebugLine("shown\r\n", false);
    // Without a Flush the line arrives later through the event loop, hence the polling.
    QTRY_VERIFY(panes.debug.toPlainText().contains(QStringLiteral("shown")));
    EXPECT_FALSE(panes.debug.toPlainText().contains(QStringLiteral("hidden")));
}

TEST(LogPane, DebugLinesQueuedBeforeTheHideAreDroppedToo)
{
    Panes panes;
    panes.sink.SetDebugVisible(true);
    // Written while shown, but the pane is hidden before the GUI thread gets to them.
    panes.sink.AppendDebugLine("late\r\n", false);
    panes.sink.AppendLogLine("kept\r\n", false);
    // Hiding drops the debug line already queued, while the queued log line still arrives on
    // Flush.
    panes.sink.SetDebugVisible(false);
    panes.sink.Flush();
    panes.sink.SetDebugVisible(true);
    panes.sink.AppendDebugLine("next\r\n", false);
    QTRY_VERIFY(panes.debug.toPlainText().contains(QStringLiteral("next")));
    EXPECT_FALSE(panes.debug.toPlainText().contains(QStringLiteral("late")));
    EXPECT_EQ(panes.log.toPlainText(), QStringLiteral("kept\n"));
}

TEST(LogPane, WorkerAppendsArriveWholeAndInOrderPerThread)
{
    Panes panes;
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&panes, t] {
            // i % 2 alternates the highlight flag, so highlighted and plain lines are mixed.
            for (int i = 0; i < kLines; ++i)
                panes.sink.AppendLogLine("t" + std::to_string(t) + " line " + std::to_string(i) + "\r\n",
                                         i % 2);
        });
    for (auto &thread : threads)
        thread.join();
    // A document ending in a newline holds one block more than its lines, the empty one after the
    // last newline, hence the +1.
    QTRY_COMPARE_WITH_TIMEOUT(panes.log.document()->blockCount(), kThreads * kLines + 1, 10000);
    const QStringList lines = panes.log.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // next[t] is the line number expected next from thread t; lines of different threads may
    // interleave, but each must arrive whole, as three words, and in its own thread's order.
    std::vector<int> next(kThreads, 0);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        const int t = parts[0].mid(1).toInt();
        EXPECT_EQ(parts[2].toInt(), next[static_cast<size_t>(t)]++) << line.toStdString();
    }
}

TEST(LogPane, ContextMenuGreysCopyWithoutSelectionInBothLanguages)
{
    CLogPane pane(QColor(255, 0, 0));
    pane.AppendText(QStringLiteral("some text\n"), false);
    struct Case {
        Language language;
        QStringList captions;
    } cases[] = {
        {Language::English, {"Copy", "Select All", "", "Clear All"}},
        {Language::Chinese, {"复制", "选择全部内容", "", "清空全部内容"}},
    };
    for (const Case &c : cases) {
        SetUiLanguage(c.language);
        std::unique_ptr<QMenu> menu(pane.BuildContextMenu(QPoint(1, 1)));
        QStringList captions;
        for (QAction *action : menu->actions())
            captions << action->text();
        EXPECT_EQ(captions, c.captions);
        // Nothing is selected yet, so Copy is greyed out.
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
    }
    SetUiLanguage(Language::Chinese);
    pane.selectAll();
    std::unique_ptr<QMenu> menu(pane.BuildContextMenu(QPoint(1, 1)));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    // The fourth entry, after the one with an empty caption, is Clear All, and it empties the
    // pane.
    menu->actions()[3]->trigger();
    EXPECT_TRUE(pane.toPlainText().isEmpty());
}

} // namespace
