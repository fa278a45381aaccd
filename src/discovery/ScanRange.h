#pragma once

#include <optional>
#include <string>
#include <string_view>

// One segment's addresses as the scan table holds them: prefix.first to prefix.last,
// varying only in the last octet.
struct ScanRange {
    std::string prefix; // "a.b.c"
    int first = 0;
    int last = 0;
    int Size() const { return last - first + 1; }
    std::string Address(int host) const { return prefix + "." + std::to_string(host); }
};

// Parses "a.b.c.s-e". A range that the 256-entry scan table cannot hold (not four parts,
// a number outside 0..255, start above end, a second address in place of the end) gives
// nullopt and the reason in the current language, so the scanner can log it and go on
// with the other segments.
std::optional<ScanRange> ParseScanRange(std::string_view text, std::string *reason = nullptr);
