/*
 * Edits the scan segments through CDlgIPRange dialogs. Each accepted add, edit or delete changes
 * the segment list and then calls hooks.refreshList to rebuild the tree.
 */
#include "ui/SegmentEditor.h"

#include <optional>
#include <vector>

#include <QTreeWidget>

#include "core/Reporting.h"
#include "discovery/SegmentList.h"
#include "ui/DlgIPRange.h"

CSegmentEditor::CSegmentEditor(QTreeWidget *list, SegmentList &segments, IPrompt &prompt, Hooks hooks)
    : QObject(list), m_list(list), m_segments(segments), m_prompt(prompt), m_hooks(std::move(hooks))
{
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) {
        // The edit refills the list, which deletes the item the view is still handling:
        // run it once the double click is over.
        int row = m_list->indexOfTopLevelItem(item);
        QMetaObject::invokeMethod(
            this, [this, row] { EditSegment(row); }, Qt::QueuedConnection);
    });
}

void CSegmentEditor::AddSegment()
{
    CDlgIPRange dialog(m_list->window());
    // The proposal uses the local address (empty without that hook) and the current count. With no
    // proposal, the dialog opens blank.
    std::optional<NetworkSegment> proposed = SegmentList::ProposeSegment(
        m_hooks.localAddress ? m_hooks.localAddress() : std::string(), m_segments.Count());
    if (proposed) {
        dialog.SetRange(QString::fromStdString(proposed->range));
        dialog.SetNote(QString::fromStdString(proposed->remark));
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_segments.Add(dialog.Range().toStdString(), dialog.Note().toStdString());
    m_hooks.refreshList();
}

void CSegmentEditor::EditSegment(int row)
{
    std::vector<NetworkSegment> rows = m_segments.Snapshot();
    // The index is checked against a fresh snapshot: indexOfTopLevelItem gives -1 for an item that
    // is not top-level, and the list may have shrunk before the queued call ran.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    CDlgIPRange dialog(m_list->window());
    dialog.SetRange(QString::fromStdString(rows[static_cast<size_t>(row)].range));
    dialog.SetNote(QString::fromStdString(rows[static_cast<size_t>(row)].remark));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_segments.Edit(row, dialog.Range().toStdString(), dialog.Note().toStdString());
    m_hooks.refreshList();
}

void CSegmentEditor::DeleteCheckedSegments()
{
    // The question exists in Chinese only and is asked in either language.
    if (!m_prompt.Confirm("确定删除选定网段？", "info"))
        return;
    // Removes every checked segment in one call; refreshing afterwards keeps the tree in step.
    m_segments.DeleteChecked();
    m_hooks.refreshList();
}
