#pragma once

#include <functional>

#include <QObject>

class CDlgSetname;
class IWindowHost;

// The "Set Name" entry of the Operation menu: runs the naming dialog modally. While it is
// open, the report thread hands it the miners' announcements and name-set reports.
// Owned by the window; GUI thread only.
class CNamingCommand final : public QObject {
    Q_OBJECT
public:
    explicit CNamingCommand(IWindowHost &window);

    void OpenNamingDialog();
    // Called with the dialog before it runs (tests script its boxes and file chooser).
    void SetDialogHook(std::function<void(CDlgSetname &)> hook) { m_hook = std::move(hook); }

private:
    IWindowHost &m_window;
    std::function<void(CDlgSetname &)> m_hook;
};
