#pragma once

#include <functional>

class DeviceList;
class DeviceSearch;
class ILogSink;
class IPrompt;
class SerialCounter;
class QLineEdit;
class QTableView;
class QWidget;

// The device list's "Export File", "Import File" and "Search" commands. GUI thread only.

// Asks for the file to write (proposing "data.csv") and exports the list with serial
// numbers, sending each number to its miner (log lines and messages go to log and prompt).
// Cancel does nothing.
void ExportDataFile(QWidget *parent, const DeviceList &list, SerialCounter &counter, ILogSink &log,
                    IPrompt &prompt);

// Asks for a CSV file and loads it into the list instead of a scan, then runs the
// evaluation. Cancel, or a file that cannot be read, changes nothing.
void ImportDeviceList(QWidget *parent, DeviceList &list, const std::function<void()> &evaluate);

// Searches the list for the text of the search field, selects the hit and, from row 30
// on, scrolls it to the top of the view. The messages go to the log panes.
void SearchDevice(DeviceSearch &search, DeviceList &list, const QLineEdit &searchText, QTableView &view,
                  ILogSink &log);
