#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/LiveSettings.h"

// The switch file (switch ports to physical positions) and the all-devices file (one
// CSV line per known miner). Files are read as GBK or UTF-8 (TextCodec.h). Pure
// functions of their input; callable from any thread.

// Switch file text: each line trimmed of spaces; a line containing "switch" sets the
// current switch address from its second ":" field; any other line with at least two
// fields appends {current switch, field 1, field 2}. Shorter lines are ignored.
std::vector<SwitchPortEntry> ParseSwitchText(std::string_view text);

// All-devices text: the fields of every accepted line, the header line skipped. A line is
// accepted when it is longer than 2 characters and holds an IP field (field 2).
std::vector<std::vector<std::string>> ParseAllDevicesLines(std::string_view text);

// PositionEntry per accepted line: IP = field 2, MAC = field 6 when there are more than
// 5 fields, name = field 7 when there are more than 6 (fields counted from 1), state 1.
std::vector<PositionEntry> ParseAllDevicesText(std::string_view text);

// Replace the table with the file's entries. A file that cannot be read leaves the table
// as it was and returns false.
bool LoadSwitchFile(const std::string &path, std::vector<SwitchPortEntry> &table);
bool LoadAllDevicesFile(const std::string &path, std::vector<PositionEntry> &table);
