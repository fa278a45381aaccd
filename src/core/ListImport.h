#pragma once

#include <string>
#include <string_view>

#include "core/DeviceList.h"

// Loading a device-list CSV (the export format) back into the list. Called on the thread
// that owns the action (GUI thread or the CLI's main thread).

struct ImportResult {
    bool ok = false;
    int rows = 0;      // rows added
    std::string error; // why the file could not be read, in the current language
};

// Replaces the rows of the list with the rows of a CSV file: the first line is a header
// and skipped; every later line longer than 2 characters is one row, field k into column
// k. A file that cannot be read changes nothing. GBK and UTF-8 files are both accepted.
ImportResult ImportDeviceListFile(DeviceList &list, const std::string &path);

// The same from text already read and decoded; returns the number of rows added.
int ImportDeviceListText(DeviceList &list, std::string_view text);
