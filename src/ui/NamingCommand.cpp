#include "ui/NamingCommand.h"

#include <QAction>

#include "ui/DlgSetname.h"
#include "ui/MainWindow.h"

namespace {
constexpr int kCommandSetName = 32783;
} // namespace

CNamingCommand::CNamingCommand(CMainWindow &window) : QObject(&window), m_window(window)
{
    QAction *setName =
        window.AddMenuCommand(CMainWindow::TopMenu::Operation, kCommandSetName, "Set Name", "设置设备标识");
    connect(setName, &QAction::triggered, this, &CNamingCommand::OpenNamingDialog);
}

void CNamingCommand::OpenNamingDialog()
{
    CDlgSetname dialog({m_window.NamingDialogLink(), m_window.Naming(), m_window.Datagrams(), m_window.Ini(),
                        m_window.Log()},
                       &m_window);
    if (m_hook)
        m_hook(dialog);
    dialog.exec();
}
