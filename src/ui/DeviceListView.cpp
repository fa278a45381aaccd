/*
 * Draws and drives the device table: a delegate paints each cell from the model's colour roles,
 * and the view keeps its row selection and the DeviceList's selection in step in both directions.
 * PushSelectionToList copies the view's selected rows into the list on each selection change.
 * PullSelectionFromList applies the list's selection when the model signals a change, guarded by
 * m_applyingFromList so the change does not bounce back. The right-click menu exists only while a
 * row is selected; it opens the first selected row's address as an http page and, with a restart
 * handler set, offers restart and reboot.
 */
#include "ui/DeviceListView.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>

#include "ui/DeviceTableModel.h"
#include "ui/QtText.h"
#include "ui/UrlOpener.h"

void CDeviceCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // Selected cells take the model's selected colour roles, so the style's highlight colours are
    // never used.
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background =
        index.data(selected ? int(CDeviceTableModel::SelectedBackgroundRole) : int(Qt::BackgroundRole))
            .value<QColor>();
    const QColor text =
        index.data(selected ? int(CDeviceTableModel::SelectedTextRole) : int(Qt::ForegroundRole))
            .value<QColor>();
    // save/restore keeps pen, font and clip from leaking into the next cell painted with the same
    // painter.
    painter->save();
    painter->fillRect(option.rect, background);
    painter->setPen(text);
    painter->setFont(option.font);
    painter->setClipRect(option.rect);
    painter->drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

CDeviceListView::CDeviceListView(CDeviceTableModel *model, QWidget *parent)
    : QTableView(parent), m_model(model), m_openUrl(SystemUrlOpener())
{
    setModel(model);
    // The delegate is parented to the view, which deletes it.
    setItemDelegate(new CDeviceCellDelegate(this));
    setFont(CellFont());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setShowGrid(true);
    verticalHeader()->hide();
    // Fixed resizing with equal default and minimum sizes holds every row at kRowHeight.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    ApplyColumnWidths();

    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CDeviceListView::sortRequested);
    connect(this, &QTableView::clicked, this,
            [this](const QModelIndex &index) { emit rowClicked(index.row()); });
    // selectionModel() belongs to the model set above, so this connection must follow setModel.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CDeviceListView::PushSelectionToList);
    connect(model, &CDeviceTableModel::listSelectionChanged, this, &CDeviceListView::PullSelectionFromList);
}

QFont CDeviceListView::CellFont()
{
    const QStringList families = QFontDatabase::families();
    QFont font;
    // The first installed face in this order wins; with none installed the default font's family
    // is kept.
    for (const char *face :
         {"宋体", "SimSun", "Noto Sans CJK SC", "Noto Sans Mono CJK SC", "WenQuanYi Zen Hei"}) {
        if (families.contains(QString::fromUtf8(face))) {
            font.setFamily(QString::fromUtf8(face));
            break;
        }
    }
    // Half the row height, as the rows were laid out for.
    font.setPixelSize(kRowHeight / 2);
    return font;
}

void CDeviceListView::ApplyColumnWidths()
{
    for (int column = 0; column < kColumnCount; ++column)
        setColumnWidth(column, GetColumnInfo(column).width);
}

void CDeviceListView::PushSelectionToList()
{
    if (m_applyingFromList)
        return;
    DeviceList &list = m_model->List();
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Clearing first makes the list mirror the view exactly, deselected rows included.
    list.ClearSelection();
    for (const QModelIndex &index : rows)
        list.SetSelected(index.row(), true);
}

void CDeviceListView::PullSelectionFromList()
{
    const std::vector<int> wanted = m_model->List().SelectedRows();
    QList<int> current;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        current.append(index.row());
    std::sort(current.begin(), current.end());
    // Equal means the view already shows the list's selection, so nothing is reapplied and no
    // selection signal fires.
    if (std::equal(current.begin(), current.end(), wanted.begin(), wanted.end()))
        return;
    QItemSelection selection;
    const int rows = m_model->rowCount();
    for (int row : wanted) {
        // Rows at or past the model's row count are skipped so no invalid index is selected.
        if (row < rows)
            selection.select(m_model->index(row, 0), m_model->index(row, kColumnCount - 1));
    }
    // select() fires selectionChanged; the flag keeps PushSelectionToList from rewriting the list
    // while the list is the source.
    m_applyingFromList = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_applyingFromList = false;
}

QMenu *CDeviceListView::BuildContextMenu()
{
    if (m_model->List().SelectedCount() == 0)
        return nullptr;
    auto *menu = new QMenu(this);
    QAction *homepage = menu->addAction(Caption("Open Homepage", "打开主页"));
    connect(homepage, &QAction::triggered, this, &CDeviceListView::OpenHomepage);
    if (m_restart) {
        // Commands 103 and 104; both act on the first selected row.
        QAction *restart = menu->addAction(Caption("Restart miner", "重启程序"));
        // The command number rides on the action; the handler itself only receives the row and the
        // reboot flag.
        restart->setData(103);
        QAction *reboot = menu->addAction(Caption("Reboot system", "重启设备"));
        reboot->setData(104);
        for (QAction *action : {restart, reboot}) {
            const bool isReboot = action == reboot;
            connect(action, &QAction::triggered, this, [this, isReboot] {
                // NextSelected(-1) gives the first selected row; the handler is checked again
                // because it may have been cleared since the menu was built.
                const int row = m_model->List().NextSelected(-1);
                if (row >= 0 && m_restart)
                    m_restart(row, isReboot);
            });
        }
    }
    return menu;
}

void CDeviceListView::OpenHomepage()
{
    const int row = m_model->List().NextSelected(-1);
    if (row < 0)
        return;
    const std::string ip = m_model->List().GetCell(row, Col::IPAddr);
    if (ip.empty())
        return;
    m_openUrl(QUrl(QStringLiteral("http://") + QString::fromStdString(ip)));
}

void CDeviceListView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = BuildContextMenu();
    if (!menu)
        return;
    // popup() returns at once and nothing else keeps the menu, so it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
