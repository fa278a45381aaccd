#pragma once

#include <string>
#include <vector>

#include "core/DeviceList.h"

// The TARGET arguments of the bulk commands (restart, pools, update ...):
//   ADDRESS       one dotted IPv4 address
//   a.b.c.s-e     every address from a.b.c.s to a.b.c.e
//   --list FILE   the rows of a device list as `scan` prints it (CSV with a header line)
// Targets may be mixed and repeated; they become rows of `list` in the order given, an
// address or a range as rows with only their IPAddr cell (and "No.") filled, a list file
// with all its cells. Take the command's own options out of `args` first.
// False, with `error` saying why in the current language, when an argument is none of
// these, a file cannot be read, or no target is given; the list is then unchanged.
bool LoadCliTargets(const std::vector<std::string> &args, DeviceList &list, std::string &error);

// Takes "NAME VALUE" out of `args`; false when NAME is the last argument. `found` tells
// whether it was there. The bulk commands share this for their own options.
// A TCP or UDP port given on the command line: the whole text a number from 1 to 65535.
bool ParseCliPort(const std::string &text, int &port);

bool TakeCliOption(std::vector<std::string> &args, const std::string &name, std::string &value, bool &found);
