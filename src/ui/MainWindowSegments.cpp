// The segment list of the main window: its rows from the application's segments, the
// check box of each row, "All Select", and the Add and Del buttons' editor.

#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "ui/MainWindow.h"
#include "ui/QtPrompt.h"
#include "ui/QtText.h"
#include "ui/SegmentEditor.h"

void CMainWindow::BuildSegmentEditor()
{
    Application &app = *m_app;
    CSegmentEditor::Hooks hooks{[&app] { return app.LocalAddress(); }, [this] { RefreshSegmentList(); }};
    m_segmentEditor = new CSegmentEditor(m_segmentWidget, app.Segments(), *m_prompt, std::move(hooks));
    connect(m_addButton, &QPushButton::clicked, m_segmentEditor, &CSegmentEditor::AddSegment);
    connect(m_delButton, &QPushButton::clicked, m_segmentEditor, &CSegmentEditor::DeleteCheckedSegments);
}

void CMainWindow::RefreshSegmentList()
{
    // The rows built here are the stored state already: no itemChanged may write them back.
    const QSignalBlocker blocker(m_segmentWidget);
    m_segmentWidget->clear();
    for (const NetworkSegment &segment : m_app->Segments().Snapshot()) {
        auto *item =
            new QTreeWidgetItem(m_segmentWidget, {FromUtf8(segment.range), FromUtf8(segment.remark)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, segment.checked ? Qt::Checked : Qt::Unchecked);
    }
}

void CMainWindow::OnSegmentItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0)
        return;
    const int row = m_segmentWidget->indexOfTopLevelItem(item);
    const std::vector<NetworkSegment> rows = m_app->Segments().Snapshot();
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    if (rows[static_cast<size_t>(row)].checked != checked)
        m_app->Segments().Click(row);
}

bool CMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_segmentWidget->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (QTreeWidgetItem *item = m_segmentWidget->itemAt(at))
            m_pressedCheck = item->checkState(0);
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainWindow::OnSegmentItemClicked(QTreeWidgetItem *item, int)
{
    // A click anywhere on a row flips its check. A click on the box itself has flipped it
    // already by the time the click arrives; flipping again would undo it.
    if (item->checkState(0) != m_pressedCheck)
        return;
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CMainWindow::OnAllSelect(bool checked)
{
    m_app->Segments().SelectAll(checked);
    RefreshSegmentList();
}
