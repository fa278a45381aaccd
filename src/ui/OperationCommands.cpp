/*
 * Builds the "Operation" menu's entries and ties each one to a handler. The constructor also makes
 * RestartRow the window's restart handler. Each handler reaches the application through the window
 * host, gathers the list, settings, log and prompt into a context, and then runs a modal dialog or
 * a device command. The one shared state is the host reference.
 */
#include "ui/OperationCommands.h"

#include <QAction>

#include "app/Application.h"
#include "core/DeviceList.h"
#include "core/UiLanguage.h"
#include "net/ApiClient.h"
#include "operations/DeviceCommands.h"
#include "operations/StaticAddress.h"
#include "ui/DlgDevSet.h"
#include "ui/DlgOperation.h"
#include "ui/DlgSetpool.h"
#include "ui/WindowHost.h"

namespace {

// Command ids for the two fixed entries that follow the per-operation ones, given to
// AddMenuCommand with their English and Chinese captions.
constexpr int kCommandSetStaticIp = 32777;
constexpr int kCommandSetPool = 32781;

} // namespace

COperationCommands::COperationCommands(IWindowHost &window) : QObject(window.DialogParent()), m_window(window)
{
    AddMenuEntries();
    // The device list's restart and reboot requests arrive here; the bool picks
    // RestartKind::Reboot over Restart.
    window.SetRestartHandler([this](int row, bool reboot) { RestartRow(row, reboot); });
}

void COperationCommands::AddMenuEntries()
{
    for (const OperationInfo &info : Operations()) {
        QAction *action =
            m_window.AddMenuCommand(TopMenu::Operation, info.menuCommand, info.menuEnglish, info.menuChinese);
        // The code is copied so that each entry's lambda keeps its own operation rather than the
        // loop variable.
        const OperationCode code = info.code;
        connect(action, &QAction::triggered, this, [this, code] { OpenOperationDialog(code); });
    }
    QAction *staticIp =
        m_window.AddMenuCommand(TopMenu::Operation, kCommandSetStaticIp, "Set Static IP", "设置固定IP");
    connect(staticIp, &QAction::triggered, this, &COperationCommands::SetStaticIp);
    QAction *pools = m_window.AddMenuCommand(TopMenu::Operation, kCommandSetPool, "Set Pool", "配置矿池");
    connect(pools, &QAction::triggered, this, &COperationCommands::OpenPoolDialog);
}

void COperationCommands::OpenOperationDialog(OperationCode code)
{
    Application &app = m_window.Domain();
    OperationDialogContext context{app.List(), app.Settings(), app.Ini(),
                                   app.Log(),  app.Prompt(),   DeviceLogDirectory(app.Ini().Path())};
    context.jobs = &app.Jobs();
    // Only the inspection gets the positions table and the segment getter; every other code leaves
    // both unset in the context.
    if (code == OperationCode::Inspection) {
        // The modal dialog keeps the settings dialog, the only loader of this table, closed
        // while passes mark it.
        context.positions = &m_window.Domain().App().positions;
        // The lambda holds a reference to the segment list, so each call takes a fresh snapshot
        // when it runs, not when the dialog opened.
        context.segments = [&segments = m_window.Domain().Segments()] { return segments.Snapshot(); };
    }
    CDlgOperation dialog(code, std::move(context), m_window.DialogParent());
    dialog.exec();
}

void COperationCommands::OpenPoolDialog()
{
    // With no rows the dialog is never built; the message text exists in Chinese only.
    if (m_window.Domain().List().RowCount() == 0) {
        m_window.Domain().Prompt().Show("当前设备为零，请先连接设备并扫描", "提示信息");
        return;
    }
    {
        Application &app = m_window.Domain();
        PoolDialogContext context{app.List(), app.Settings(), app.Ini(), app.Log(), app.Prompt()};
        context.jobs = &app.Jobs();
        CDlgSetpool dialog(std::move(context), m_window.DialogParent());
        dialog.exec();
    }
    m_window.FocusDeviceList();
}

void COperationCommands::SetStaticIp()
{
    DeviceList &list = m_window.Domain().List();
    // NextSelected(-1) gives the first selected row, or a negative value when none is selected.
    const int row = list.NextSelected(-1);
    if (row < 0) {
        m_window.Domain().Prompt().Show(Tr("Please select one dev to set!", "请选择单个设备进行设置"));
        return;
    }
    // The request goes to the current address, while the dialog is offered a static address
    // proposed from it.
    const std::string address = list.GetCell(row, Col::IPAddr);
    CDlgDevSet dialog(ProposeStaticAddress(address), list.GetCell(row, Col::MacAddr),
                      m_window.Domain().Prompt(), m_window.DialogParent());
    if (dialog.exec() == QDialog::Accepted) {
        DeviceCommandContext context{NetContext{m_window.Domain().Log(), m_window.Domain().Prompt(), 0}};
        context.timeoutMs = m_window.Domain().Settings().timeout;
        SetStaticAddress(context, address, dialog.Values());
    }
    // The operator goes on from the row they changed.
    m_window.FocusDeviceList(row);
}

void COperationCommands::RestartRow(int row, bool reboot)
{
    // A row with an empty address cell has nothing to send to, so it returns without a message.
    const std::string address = m_window.Domain().List().GetCell(row, Col::IPAddr);
    if (address.empty())
        return;
    DeviceCommandContext context{NetContext{m_window.Domain().Log(), m_window.Domain().Prompt(), 0}};
    context.timeoutMs = m_window.Domain().Settings().timeout;
    // The API port is derived from the listenPort setting rather than stored separately.
    context.apiPort = ApiPortFromSetting(m_window.Domain().Settings().listenPort);
    RestartDevice(context, address, reboot ? RestartKind::Reboot : RestartKind::Restart, RestartTexts::Fixed);
}
