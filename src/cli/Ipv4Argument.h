#pragma once

#include <string>

// True when the text is a dotted IPv4 address (four decimal parts). Otherwise prints
// "COMMAND: TEXT is not an IPv4 address" on standard error and returns false: a malformed
// address is a usage error, never a failed connection.
bool CheckIpv4Argument(const char *command, const std::string &text);
