#pragma once

#include <string>
#include <string_view>

// Puts text in place of the first "%s" of a message format. Messages are kept as the
// printf formats operators know them by; a text with its own "%" stays as it is.
std::string FormatWithText(std::string_view format, std::string_view text);
