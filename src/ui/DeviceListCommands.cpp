#include "ui/DeviceListCommands.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

#include "core/DeviceList.h"
#include "core/ListImport.h"
#include "core/ListSearch.h"
#include "core/SettingsStore.h"
#include "factory/DataExport.h"
#include "net/NetContext.h"
#include "net/ServiceExchange.h"
#include "ui/OpenFileDialog.h"

namespace {

// Hits above this row are already near the top of a full list and are not scrolled to.
constexpr int kFirstScrolledRow = 30;

void ShowHit(QTableView &view, int row)
{
    QModelIndex index = view.model()->index(row, 0);
    if (row >= kFirstScrolledRow)
        view.scrollTo(index, QAbstractItemView::PositionAtTop);
    // Focus only: the selection is the list's, which the view already mirrors. A view
    // scrolls to a new current row by itself; a hit above row 30 must not move it.
    const bool autoScroll = view.hasAutoScroll();
    view.setAutoScroll(false);
    view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    view.setAutoScroll(autoScroll);
}

} // namespace

void ExportDataFile(QWidget *parent, const DeviceList &list, SerialCounter &counter, ILogSink &log,
                    IPrompt &prompt)
{
    QString path = ChooseFileToSave(parent, QString::fromUtf8(kDefaultExportName),
                                    {QStringLiteral("csv file(*.csv)"), QStringLiteral("All Files (*)")},
                                    QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    NetContext context{log, prompt};
    auto send = [&context](const std::string &address, const std::string &commandLine) {
        RunDeviceCommand(context, address, commandLine);
    };
    ::ExportDeviceList(list, path.toStdString(), counter, LocalToday(), send, prompt);
}

void ImportDeviceList(QWidget *parent, DeviceList &list, const std::function<void()> &evaluate)
{
    QString path =
        ChooseFileToOpen(parent, {QStringLiteral("csv file(*.csv)"), QStringLiteral("All Files (*.*)")},
                         QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    if (!ImportDeviceListFile(list, path.toStdString()).ok)
        return;
    evaluate();
}

void SearchDevice(DeviceSearch &search, DeviceList &list, const QLineEdit &searchText, QTableView &view,
                  ILogSink &log)
{
    SearchOutcome outcome = search.Run(list, searchText.text().toStdString(), log);
    if (outcome.kind == SearchOutcome::Kind::Found && outcome.row < view.model()->rowCount())
        ShowHit(view, outcome.row);
}
