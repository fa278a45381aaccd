#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts a line at every occurrence of the separator. Empty fields stay; there is no
// quoting or escaping and fields are not trimmed. Used for every CSV and colon file.
std::vector<std::string> SplitFields(std::string_view line, char separator);
