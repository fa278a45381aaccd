/*
 * Adds "Set Name" to the Operation menu through the window host. Each trigger builds the naming
 * dialog from the host's naming link and target and the application's datagrams, settings and log,
 * then runs it modally over the window.
 */
#include "ui/NamingCommand.h"

#include <QAction>

#include "app/Application.h"
#include "ui/DlgSetname.h"
#include "ui/WindowHost.h"

namespace {
constexpr int kCommandSetName = 32783;
} // namespace

CNamingCommand::CNamingCommand(IWindowHost &window) : QObject(window.DialogParent()), m_window(window)
{
    QAction *setName = window.AddMenuCommand(TopMenu::Operation, kCommandSetName, "Set Name", "设置设备标识");
    connect(setName, &QAction::triggered, this, &CNamingCommand::OpenNamingDialog);
}

void CNamingCommand::OpenNamingDialog()
{
    CDlgSetname dialog({m_window.NamingDialogLink(), m_window.Naming(), m_window.Domain().Datagrams(),
                        m_window.Domain().Ini(), m_window.Domain().Log()},
                       m_window.DialogParent());
    // The hook sees the fully built dialog before exec, so tests can script it before the modal
    // loop starts.
    if (m_hook)
        m_hook(dialog);
    dialog.exec();
}
