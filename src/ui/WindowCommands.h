#pragma once

#include <QObject>

class IWindowHost;

// The main window's commands around the device list and the settings: "Export File",
// "Import File" and "Global Settings". Owned by the window; GUI thread only.
class CWindowCommands final : public QObject {
    Q_OBJECT
public:
    explicit CWindowCommands(IWindowHost &window);

    void ExportDataFile();
    void ImportDeviceList();
    void EditGlobalSettings();

private:
    void AddMenuEntries();
    void RefillFromAllDevices();

    IWindowHost &m_window;
};
