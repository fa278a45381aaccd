/*
 * Read-only plain-text log pane: AppendText adds each text at the end in the default format or in
 * the highlight colour, then scrolls to the bottom. The right-click menu offers Copy, Select All
 * and Clear All.
 */
#include "ui/LogPane.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>

#include "ui/QtText.h"

CLogPane::CLogPane(QColor highlight, QWidget *parent) : QTextEdit(parent), m_highlight(highlight)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Long auto-scan sessions would otherwise grow the panes without limit.
    document()->setMaximumBlockCount(20000);
    // The format in place at construction is the default until SetDefaultFormat replaces it.
    m_defaultFormat = currentCharFormat();
}

void CLogPane::AppendText(const QString &text, bool highlight)
{
    QTextCharFormat format = m_defaultFormat;
    if (highlight)
        format.setForeground(m_highlight);
    QString plain = text;
    // The core ends lines with "\r\n"; a lone '\r' would show as a stray glyph.
    plain.remove(QLatin1Char('\r'));
    // A separate cursor, so the operator's caret and selection stay where they are.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain, format);
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QMenu *CLogPane::BuildContextMenu(const QPoint &pos)
{
    // A right click outside the selection means the operator is no longer after it.
    QTextCursor selection = textCursor();
    const int clicked = cursorForPosition(pos).position();
    if (selection.hasSelection() &&
        (clicked < selection.selectionStart() || clicked > selection.selectionEnd())) {
        selection.clearSelection();
        setTextCursor(selection);
    }
    auto *menu = new QMenu(this);
    QAction *copy = menu->addAction(Caption("Copy", "复制"));
    // Copy is enabled only when a selection is left after the check above.
    copy->setEnabled(textCursor().hasSelection());
    connect(copy, &QAction::triggered, this, &QTextEdit::copy);
    QAction *selectAllAction = menu->addAction(Caption("Select All", "选择全部内容"));
    connect(selectAllAction, &QAction::triggered, this, &QTextEdit::selectAll);
    menu->addSeparator();
    QAction *clearAll = menu->addAction(Caption("Clear All", "清空全部内容"));
    connect(clearAll, &QAction::triggered, this, &QTextEdit::clear);
    return menu;
}

void CLogPane::contextMenuEvent(QContextMenuEvent *event)
{
    // Focus comes first, so the menu's actions work on this pane.
    setFocus(Qt::MouseFocusReason);
    QMenu *menu = BuildContextMenu(event->pos());
    // The menu deletes itself once closed, so each right click builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
