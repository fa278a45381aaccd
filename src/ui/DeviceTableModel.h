#pragma once

#include <atomic>
#include <mutex>

#include <QAbstractTableModel>

#include "core/DeviceList.h"

class CPacedCall;

// The Qt view of the device list. It holds no copy of the rows: data() reads the cells
// from the list. The list changes from worker threads; their notifications are folded
// into one pending state and one sync per burst, at most one per pacing interval, which
// tells the view on the GUI thread. Until then the view keeps the row count it was told (cells of rows that
// are gone read as empty). Create and use on the GUI thread.
class CDeviceTableModel final : public QAbstractTableModel, public IDeviceListObserver {
    Q_OBJECT
public:
    // Role of the cell's style: the four colours, for the delegate.
    enum Role { SelectedBackgroundRole = Qt::UserRole + 1, SelectedTextRole };

    explicit CDeviceTableModel(DeviceList &list, QObject *parent = nullptr);
    ~CDeviceTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    DeviceList &List() { return m_list; }
    // Applies pending notifications now instead of at the next event-loop turn.
    void Sync();
    // Headers follow the language; call after a language switch.
    void RetranslateHeaders();

    void OnRowsReset() override;
    void OnRowInserted(int row) override;
    void OnCellChanged(int row, int column) override;
    void OnColoursChanged() override;
    void OnCountersChanged() override;
    void OnSelectionChanged() override;

signals:
    void countersChanged();
    void listSelectionChanged();

private:
    enum Change : unsigned { Reset = 1, Rows = 2, Cells = 4, Counters = 8, Selection = 16 };
    void Note(unsigned change);
    // Cells of rows first..last changed; a colour change covers every row.
    void NoteCells(int first, int last);

    DeviceList &m_list;
    CPacedCall *m_syncPace = nullptr;
    int m_rowCount = 0; // rows the view has been told about
    std::mutex m_mutex;
    unsigned m_pending = 0; // guarded by m_mutex
    bool m_posted = false;  // guarded by m_mutex
    int m_changedFirst = 0; // guarded by m_mutex; the rows the pending Cells change covers
    int m_changedLast = -1; // guarded by m_mutex
};
