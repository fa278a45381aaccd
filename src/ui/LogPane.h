#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>

// One read-only log pane. Every text keeps its own colour: the pane's default format, or
// its highlight colour. GUI thread only; CQtLogSink feeds it from other threads.
class CLogPane : public QTextEdit {
    Q_OBJECT
public:
    CLogPane(QColor highlight, QWidget *parent = nullptr);

    // Appends at the end, whatever the caret or the selection is, and shows the new end.
    void AppendText(const QString &text, bool highlight);
    void SetDefaultFormat(const QTextCharFormat &format) { m_defaultFormat = format; }
    QTextCharFormat DefaultFormat() const { return m_defaultFormat; }
    QColor HighlightColour() const { return m_highlight; }

    // Builds the pane's context menu for a right click at pos; public so tests can look
    // at its entries without opening a popup.
    QMenu *BuildContextMenu(const QPoint &pos);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QColor m_highlight;
    QTextCharFormat m_defaultFormat;
};
