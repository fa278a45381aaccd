#pragma once

#include <string>
#include <vector>

#include "cli/CliSession.h"
#include "cli/Command.h"
#include "core/DeviceList.h"
#include "core/LiveSettings.h"

// The scan as `scan` runs it, for the commands that work on a freshly scanned list: the
// rows land in session.app.List(). `ranges` replace the checked segments of config.ini for
// this run (all checked); an empty list scans the configured ones. Returns 0 after the
// scan, else the exit code: 2 for a malformed --local-address or when every range is
// refused, 1 when no scan could start (the messages printed). `refused` counts the ranges
// the scan left out.
int ScanIntoList(CliSession &session, const CliOptions &options, const std::vector<std::string> &ranges,
                 const std::string &model, int &refused);
