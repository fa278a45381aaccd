#include "ui/OperationCommands.h"

#include <QAction>

#include "core/DeviceList.h"
#include "core/UiLanguage.h"
#include "net/ApiClient.h"
#include "operations/DeviceCommands.h"
#include "operations/StaticAddress.h"
#include "ui/DeviceListView.h"
#include "ui/DlgDevSet.h"
#include "ui/DlgOperation.h"
#include "ui/DlgSetpool.h"
#include "ui/MainWindow.h"

namespace {

constexpr int kCommandSetStaticIp = 32777;
constexpr int kCommandSetPool = 32781;

} // namespace

COperationCommands::COperationCommands(CMainWindow &window) : QObject(&window), m_window(window)
{
    AddMenuEntries();
    window.DeviceView()->SetRestartHandler([this](int row, bool reboot) { RestartRow(row, reboot); });
}

void COperationCommands::AddMenuEntries()
{
    for (const OperationInfo &info : Operations()) {
        QAction *action = m_window.AddMenuCommand(CMainWindow::TopMenu::Operation, info.menuCommand,
                                                  info.menuEnglish, info.menuChinese);
        const OperationCode code = info.code;
        connect(action, &QAction::triggered, this, [this, code] { OpenOperationDialog(code); });
    }
    QAction *staticIp = m_window.AddMenuCommand(CMainWindow::TopMenu::Operation, kCommandSetStaticIp,
                                                "Set Static IP", "设置固定IP");
    connect(staticIp, &QAction::triggered, this, &COperationCommands::SetStaticIp);
    QAction *pools =
        m_window.AddMenuCommand(CMainWindow::TopMenu::Operation, kCommandSetPool, "Set Pool", "配置矿池");
    connect(pools, &QAction::triggered, this, &COperationCommands::OpenPoolDialog);
}

void COperationCommands::OpenOperationDialog(OperationCode code)
{
    OperationDialogContext context{m_window.List(),   m_window.Settings(),
                                   m_window.Ini(),    m_window.Log(),
                                   m_window.Prompt(), DeviceLogDirectory(m_window.Ini().Path())};
    if (code == OperationCode::Inspection) {
        // The modal dialog keeps the settings dialog, the only loader of this table, closed
        // while passes mark it.
        context.positions = &m_window.App().positions;
        context.segments = [&segments = m_window.Segments()] { return segments.Snapshot(); };
    }
    CDlgOperation dialog(code, std::move(context), &m_window);
    dialog.exec();
}

void COperationCommands::OpenPoolDialog()
{
    if (m_window.List().RowCount() == 0) {
        m_window.Prompt().Show("当前设备为零，请先连接设备并扫描", "提示信息");
        return;
    }
    {
        PoolDialogContext context{m_window.List(), m_window.Settings(), m_window.Ini(), m_window.Log(),
                                  m_window.Prompt()};
        CDlgSetpool dialog(std::move(context), &m_window);
        dialog.exec();
    }
    m_window.DeviceView()->setFocus();
}

void COperationCommands::SetStaticIp()
{
    DeviceList &list = m_window.List();
    const int row = list.NextSelected(-1);
    if (row < 0) {
        m_window.Prompt().Show(Tr("Please select one dev to set!", "请选择单个设备进行设置"));
        return;
    }
    const std::string address = list.GetCell(row, Col::IPAddr);
    CDlgDevSet dialog(ProposeStaticAddress(address), list.GetCell(row, Col::MacAddr), m_window.Prompt(),
                      &m_window);
    if (dialog.exec() == QDialog::Accepted) {
        DeviceCommandContext context{NetContext{m_window.Log(), m_window.Prompt(), 0}};
        context.timeoutMs = m_window.Settings().timeout;
        SetStaticAddress(context, address, dialog.Values());
    }
    // The operator goes on from the row they changed.
    CDeviceListView *view = m_window.DeviceView();
    view->setFocus();
    if (row < list.RowCount()) {
        list.SetSelected(row, true);
        view->setCurrentIndex(view->model()->index(row, 0));
    }
}

void COperationCommands::RestartRow(int row, bool reboot)
{
    const std::string address = m_window.List().GetCell(row, Col::IPAddr);
    if (address.empty())
        return;
    DeviceCommandContext context{NetContext{m_window.Log(), m_window.Prompt(), 0}};
    context.timeoutMs = m_window.Settings().timeout;
    context.apiPort = ApiPortFromSetting(m_window.Settings().listenPort);
    RestartDevice(context, address, reboot ? RestartKind::Reboot : RestartKind::Restart, RestartTexts::Fixed);
}
