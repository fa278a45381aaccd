#pragma once

#include <QObject>

#include "core/ListSearch.h"

class CMainWindow;
class CSegmentEditor;

// The main window's commands around the device list and the settings: "Export File",
// "Import File",
// "Global Settings", the Search button, and the Add, Del and double click of the
// segment list. Owned by the window; GUI thread only.
class CWindowCommands final : public QObject {
    Q_OBJECT
public:
    explicit CWindowCommands(CMainWindow &window);

    void ExportDataFile();
    void ImportDeviceList();
    void EditGlobalSettings();
    void SearchDevice();

private:
    void AddMenuEntries();
    void RefillFromAllDevices();

    CMainWindow &m_window;
    CSegmentEditor *m_segmentEditor = nullptr;
    // The last hit lives as long as the window, so each search deselects the previous one.
    DeviceSearch m_search;
};
