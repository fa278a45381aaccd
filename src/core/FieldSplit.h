#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Cuts a line at every occurrence of the separator. Empty fields stay; there is no
// quoting or escaping and fields are not trimmed. Used for every CSV and colon file.
// At most maxFields fields are built: the text after the separator that ends the last
// kept field is dropped unread, so a line of millions of separators costs no more than
// the fields a caller keeps.
std::vector<std::string> SplitFields(std::string_view line, char separator,
                                     std::size_t maxFields = std::numeric_limits<std::size_t>::max());
