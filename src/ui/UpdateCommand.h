#pragma once

#include <QObject>

class IWindowHost;

// The "Update Machine" entry of the Operation menu: the firmware update dialog over the
// device list. Owned by the window; GUI thread only.
class CUpdateCommand final : public QObject {
    Q_OBJECT
public:
    explicit CUpdateCommand(IWindowHost &window);

    // Opens the update dialog modally, or says that the list is empty.
    void OpenUpdateDialog();

private:
    IWindowHost &m_window;
};
