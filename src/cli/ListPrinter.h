#pragma once

#include <string>

#include "core/DeviceList.h"

// How farmpilot-cli prints a device list. The CSV form is the import format: a header
// line in the current language, then the 25 cells of each row joined by "," without
// quoting, so the output loads back. Reads the list through its thread-safe accessors.

std::string FormatDeviceListCsv(const DeviceList &list);

// One JSON array with an object per row, keyed by the English headers, each with a
// "colours" object naming the cells whose background is not the default ("#rrggbb").
// Bytes that are not UTF-8 become U+FFFD, so the output is always valid JSON.
std::string FormatDeviceListJson(const DeviceList &list);

// The four counter captions of the last evaluation, blank-separated, with a line end.
std::string FormatCounterLine(const DeviceList &list);

// What scan and evaluate print at the end: the list (CSV, or JSON with `json`) on
// standard output, the counter line on standard error.
void PrintDeviceList(const DeviceList &list, bool json);
