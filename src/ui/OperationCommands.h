#pragma once

#include <QObject>

#include "operations/OperationCode.h"

class IWindowHost;

// The "Operation" menu's bulk operations (the operation dialog for every code, the
// inspection included), "Set Pool", "Set Static IP", and the device list's "Restart
// miner" and "Reboot system". Owned by the window; GUI thread only.
class COperationCommands final : public QObject {
    Q_OBJECT
public:
    explicit COperationCommands(IWindowHost &window);

    // Opens the operation dialog for the code and runs it modally.
    void OpenOperationDialog(OperationCode code);
    // The pool dialog over the selected rows (all when none is selected); with an empty
    // list only the message that there is nothing to set.
    void OpenPoolDialog();
    // The IP setting dialog for the first selected row, then the request to the miner.
    void SetStaticIp();
    // The single-miner restart or reboot of the list's context menu.
    void RestartRow(int row, bool reboot);

private:
    void AddMenuEntries();

    IWindowHost &m_window;
};
