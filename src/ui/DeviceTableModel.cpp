/*
 * Adapts the shared device list to a Qt table model that reads each cell from the list when the
 * view asks, and batches change notifications. Observer callbacks may arrive on any thread. Each
 * one ORs a change bit into m_pending under m_mutex, and cell changes also widen the pending row
 * span. The first note of a burst posts one queued call to the GUI thread, which asks the pacer to
 * run Sync. Sync takes and clears the pending state, then tells the view about resets, appended
 * rows, changed rows, counters and selection, in that order.
 */
#include "ui/DeviceTableModel.h"

#include <algorithm>
#include <climits>

#include <QColor>
#include <QMetaObject>

#include "ui/PacedCall.h"
#include "ui/QtText.h"

namespace {
QColor ToQColor(Rgb rgb)
{
    return QColor(rgb.r, rgb.g, rgb.b);
}
// Ten refreshes a second keep a filling list lively without repainting it per row.
constexpr std::chrono::milliseconds kSyncInterval{100};
} // namespace

// The row count is taken before the model registers as an observer, so rows added later reach the
// view through Sync as insertions.
CDeviceTableModel::CDeviceTableModel(DeviceList &list, QObject *parent)
    : QAbstractTableModel(parent), m_list(list), m_syncPace(new CPacedCall(
                                                     kSyncInterval, [this] { Sync(); }, this))
{
    m_rowCount = m_list.RowCount();
    m_list.AddObserver(this);
}

// Unregisters so the list stops calling into a destroyed model; Qt drops queued lambdas whose
// context object is gone.
CDeviceTableModel::~CDeviceTableModel()
{
    m_list.RemoveObserver(this);
}

int CDeviceTableModel::rowCount(const QModelIndex &parent) const
{
    // Returns the count last told to the view, not the list's live count, so the view's rows stay
    // consistent between begin/end calls until the next Sync.
    return parent.isValid() ? 0 : m_rowCount;
}

int CDeviceTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CDeviceTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return FromUtf8(m_list.GetCell(index.row(), index.column()));
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        return ToQColor(m_list.GetCellStyle(index.row(), index.column()).background);
    case Qt::ForegroundRole:
        return ToQColor(m_list.GetCellStyle(index.row(), index.column()).text);
    // The selected-state colours travel in custom roles because the standard roles have no slot
    // for them.
    case SelectedBackgroundRole:
        return ToQColor(m_list.GetCellStyle(index.row(), index.column()).selectedBackground);
    case SelectedTextRole:
        return ToQColor(m_list.GetCellStyle(index.row(), index.column()).selectedText);
    default:
        return {};
    }
}

QVariant CDeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return {};
    if (section < 0 || section >= kColumnCount)
        return {};
    return FromUtf8(ColumnHeader(section));
}

void CDeviceTableModel::RetranslateHeaders()
{
    // Marks every horizontal section changed so the view asks headerData again and gets the new
    // column texts.
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

void CDeviceTableModel::OnRowsReset()
{
    Note(Reset);
}
void CDeviceTableModel::OnRowInserted(int)
{
    // An insert needs no row span: Sync works out the new rows from the difference in count.
    Note(Rows);
}
void CDeviceTableModel::OnCellChanged(int row, int)
{
    NoteCells(row, row);
}
void CDeviceTableModel::OnColoursChanged()
{
    // INT_MAX stands for every row; Sync clamps it to the rows the view knows.
    NoteCells(0, INT_MAX);
}
void CDeviceTableModel::OnCountersChanged()
{
    Note(Counters);
}
void CDeviceTableModel::OnSelectionChanged()
{
    Note(Selection);
}

void CDeviceTableModel::NoteCells(int first, int last)
{
    {
        std::lock_guard lock(m_mutex);
        // An empty span (first > last, as Sync leaves it at 0..-1) is replaced; otherwise the
        // spans merge into their hull, e.g. 3..3 then 7..7 gives 3..7.
        if (m_changedFirst > m_changedLast) {
            m_changedFirst = first;
            m_changedLast = last;
        } else {
            m_changedFirst = std::min(m_changedFirst, first);
            m_changedLast = std::max(m_changedLast, last);
        }
    }
    Note(Cells);
}

void CDeviceTableModel::Note(unsigned change)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the first note after a Sync posts a call; later notes just add bits, which that
        // pending Sync will see.
        m_pending |= change;
        if (m_posted)
            return;
        m_posted = true;
    }
    // Notifications arrive on worker threads; the view may only be told on its own thread.
    QMetaObject::invokeMethod(
        this, [this] { m_syncPace->Request(); }, Qt::QueuedConnection);
}

void CDeviceTableModel::Sync()
{
    unsigned pending = 0;
    int changedFirst = 0;
    int changedLast = -1;
    {
        // State is taken and cleared under the lock, so notes arriving while the signals below run
        // start a new burst instead of being lost.
        std::lock_guard lock(m_mutex);
        pending = m_pending;
        m_pending = 0;
        m_posted = false;
        changedFirst = m_changedFirst;
        changedLast = m_changedLast;
        m_changedFirst = 0;
        m_changedLast = -1;
    }
    const int rows = m_list.RowCount();
    // A shrink cannot be told as an append, so it resets the whole model, as does an explicit
    // reset.
    if ((pending & Reset) || rows < m_rowCount) {
        beginResetModel();
        m_rowCount = rows;
        endResetModel();
    } else if (rows > m_rowCount) {
        // Rows are only appended at the end, e.g. told 10 rows, list has 13: rows 10..12 are
        // inserted.
        beginInsertRows(QModelIndex(), m_rowCount, rows - 1);
        m_rowCount = rows;
        endInsertRows();
    }
    // Only the rows that changed are repainted: during a scan that is a few rows per sync.
    changedLast = std::min(changedLast, m_rowCount - 1);
    // After the clamp a colour change's 0..INT_MAX becomes 0..m_rowCount-1; with no rows the span
    // is empty and nothing is emitted.
    if ((pending & Cells) && changedFirst <= changedLast)
        emit dataChanged(index(changedFirst, 0), index(changedLast, kColumnCount - 1));
    if (pending & Counters)
        emit countersChanged();
    // A reset is also reported as a selection change, so listeners read the selection again after
    // it.
    if (pending & (Selection | Reset))
        emit listSelectionChanged();
}
