/*
 * Adds the Operation menu's firmware update entry. When triggered, it runs the update dialog
 * modally over the device list, with the application marked as updating for as long as the dialog
 * exists.
 */
#include "ui/UpdateCommand.h"

#include <QAction>

#include "app/Application.h"
#include "ui/DlgUpdate.h"
#include "ui/WindowHost.h"

namespace {

constexpr int kCommandUpdateMachine = 32776;

} // namespace

CUpdateCommand::CUpdateCommand(IWindowHost &window) : QObject(window.DialogParent()), m_window(window)
{
    QAction *action =
        window.AddMenuCommand(TopMenu::Operation, kCommandUpdateMachine, "Update Machine", "升级固件");
    connect(action, &QAction::triggered, this, &CUpdateCommand::OpenUpdateDialog);
}

void CUpdateCommand::OpenUpdateDialog()
{
    // With no rows there is nothing to update, so only the message box shows and the updating flag
    // is never set.
    if (m_window.Domain().List().RowCount() == 0) {
        m_window.Domain().Prompt().Show("当前设备为零，请先连接设备并扫描", "提示信息");
        return;
    }
    // While the dialog is open the auto-scan timer starts no scan.
    m_window.Domain().SetUpdating(true);
    UpdateDialogContext context{m_window.Domain().List(),     m_window.Domain().Settings(),
                                m_window.Domain().Ini(),      m_window.Domain().Log(),
                                m_window.Domain().Prompt(),   m_window.Domain().UpdateCounts(),
                                &m_window.Domain().Packages()};
    context.jobs = &m_window.Domain().Jobs();
    {
        // The inner scope destroys the dialog before the focus moves and the flag is cleared, so
        // auto-scan stays held off through the dialog's teardown as well.
        CDlgUpdate dialog(context, m_window.DialogParent());
        dialog.exec();
    }
    m_window.FocusDeviceList();
    m_window.Domain().SetUpdating(false);
}
