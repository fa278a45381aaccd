#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "factory/SerialNumber.h"

// The device list export ("data.csv"): one GBK CSV line per row with the row's serial
// number, which is also sent to the miner. Runs on the thread that started it; each send
// blocks for at most the service time-outs.

inline constexpr const char *kDefaultExportName = "data.csv";
inline constexpr const char *kSnUpdateFormat = "/usr/local/sbin/snupdate.sh \"%s\"";

// The header line, without its line end: the 25 Chinese column names and "SN", each
// followed by ",". Chinese in both languages.
std::string ExportHeaderLine();

// The 25 cells as the file holds them: line ends trimmed from both ends and other control
// characters removed, "'" before MacAddr and QRInfo, the hash rate in its coded form,
// W1 and Y1 model names replaced.
std::vector<std::string> ExportCells(const std::vector<std::string> &cells);

// Hashrate(G) in the export: h = value x 1000 truncated; "%03d5" with h / 100 up to
// 100,000, else "%03d6" with h / 10,000.
std::string ExportHashrate(std::string_view cell);

// UTF-8 to the file's GBK; a character GBK lacks becomes "?".
std::string ToGbkLossy(std::string_view utf8);

// Sends one serial number to the miner at `address` (the shell command line is ready).
using SerialSender = std::function<void(const std::string &address, const std::string &commandLine)>;

struct ExportResult {
    bool written = false; // false: the file could not be created (the message was shown)
    int rows = 0;
    int serials = 0; // rows that got a serial number ("TEST" included) and were sent it
};

// Everything of "Export File" after the file dialog: the day test of the counter, the
// header, then the selected rows in list order (all rows when none is selected), each with
// MakeSerialNumber and, unless the result is "NULL", the snupdate.sh command to the row's
// address. A file that cannot be created gets the message box and nothing is sent. The
// file is replaced as a whole (a crash never leaves half of it).
ExportResult ExportDeviceList(const DeviceList &list, const std::string &path, SerialCounter &counter,
                              std::chrono::year_month_day today, const SerialSender &send, IPrompt &prompt);
