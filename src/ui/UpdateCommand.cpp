#include "ui/UpdateCommand.h"

#include <QAction>

#include "ui/DeviceListView.h"
#include "ui/DlgUpdate.h"
#include "ui/MainWindow.h"

namespace {

constexpr int kCommandUpdateMachine = 32776;

} // namespace

CUpdateCommand::CUpdateCommand(CMainWindow &window) : QObject(&window), m_window(window)
{
    QAction *action = window.AddMenuCommand(CMainWindow::TopMenu::Operation, kCommandUpdateMachine,
                                            "Update Machine", "升级固件");
    connect(action, &QAction::triggered, this, &CUpdateCommand::OpenUpdateDialog);
}

void CUpdateCommand::OpenUpdateDialog()
{
    if (m_window.List().RowCount() == 0) {
        m_window.Prompt().Show("当前设备为零，请先连接设备并扫描", "提示信息");
        return;
    }
    // While the dialog is open the auto-scan timer starts no scan.
    m_window.SetUpdating(true);
    UpdateDialogContext context{m_window.List(),     m_window.Settings(), m_window.Ini(),
                                m_window.Log(),      m_window.Prompt(),   m_window.UpdateCounts(),
                                &m_window.Packages()};
    {
        CDlgUpdate dialog(context, &m_window);
        dialog.exec();
    }
    m_window.DeviceView()->setFocus();
    m_window.SetUpdating(false);
}
