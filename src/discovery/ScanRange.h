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

// Parses "a.b.c.s-e". The start is the number that the fourth part begins with, the end
// the number that the text after the last "-" begins with, so "10.0.0.1 - 20" and
// "192.168.1.1-254(A)" are ranges; an end written as a whole address in the same /24
// ("10.0.0.1-10.0.0.20") counts by its last part. A range that the 256-entry scan table
// cannot hold (no number where one is needed, a number outside 0..255, start above end,
// an end address in another /24) gives nullopt and the reason in the current language,
// so the scanner can log it and go on with the other segments.
std::optional<ScanRange> ParseScanRange(std::string_view text, std::string *reason = nullptr);
