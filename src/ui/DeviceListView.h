#pragma once

#include <functional>

#include "ui/UrlOpener.h"
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>

class CDeviceTableModel;
class QMenu;

// Paints a device cell: its own background and text colour, the selected pair when the
// row is selected, the text centred on one line.
class CDeviceCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

// The device list: fixed 25-pixel rows, full-row multi-selection mirrored into the
// DeviceList (operations read the selection there), a click signal per row, header
// clicks for sorting and the right-click menu. GUI thread only.
class CDeviceListView final : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 25;

    explicit CDeviceListView(CDeviceTableModel *model, QWidget *parent = nullptr);

    // The right-click menu for the current selection; nullptr when no row is selected.
    QMenu *BuildContextMenu();
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    // The menu's "Restart miner" (reboot false) and "Reboot system" (reboot true) act on
    // the first selected row through this; without it they are not offered.
    using RestartHandler = std::function<void(int row, bool reboot)>;
    void SetRestartHandler(RestartHandler handler) { m_restart = std::move(handler); }
    void ApplyColumnWidths();

    // The face the cells are drawn with: the classic Chinese system face when installed,
    // otherwise an installed CJK face.
    static QFont CellFont();

signals:
    void rowClicked(int row);
    void sortRequested(int column);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void PushSelectionToList();
    void PullSelectionFromList();
    void OpenHomepage();

    CDeviceTableModel *m_model;
    UrlOpener m_openUrl;
    RestartHandler m_restart;
    bool m_applyingFromList = false;
};
