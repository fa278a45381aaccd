#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Puts text in place of the first "%s" of a message format. Messages are kept as the
// printf formats operators know them by; a text with its own "%" stays as it is.
std::string FormatWithText(std::string_view format, std::string_view text);

// The text without control characters: C0 codes (CR, LF, TAB and ESC among them), DEL and
// the UTF-8 forms of the C1 codes. Text a miner chose passes through here before it
// reaches a cell or a log line, where a line break would forge a list row and an escape
// sequence would drive the operator's terminal.
std::string WithoutControlCharacters(std::string_view text);

// A cell as a CSV row of the device list holds it. The list files have no quoting, so a
// "," inside a cell becomes kCsvCommaStandIn, which the import does not split on, and
// control characters are removed.
constexpr char kCsvCommaStandIn = ';';
std::string CsvCellText(std::string_view cell);

// atoi's reading of a field a peer sent (leading blanks, a sign, then digits; anything
// else ends the number), bounded to the text and wrapping at 32 bits where atoi's
// overflow would be undefined.
uint32_t LeadingDecimalWrapping(std::string_view text);
