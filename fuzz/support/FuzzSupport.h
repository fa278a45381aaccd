#pragma once

// Small helpers shared by the fuzz targets. Header only: each target is one file plus
// this header, built either against libFuzzer or against the replay main.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// An invariant of the code under test; a broken one is a finding.
inline void Require(bool holds)
{
    if (!holds)
        std::abort();
}

inline std::string_view AsText(const uint8_t *data, size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// C0 codes, DEL and the UTF-8 forms of the C1 codes: nothing a peer sent may carry them
// into a cell or a log line.
inline bool HasControlCharacters(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// Splits off the text before the first `separator` (all of it when there is none) and
// leaves the rest after the separator in `rest`: several inputs from one buffer, in a
// form that stays readable in a corpus file.
inline std::string_view TakeUntil(std::string_view &rest, char separator)
{
    const size_t at = rest.find(separator);
    std::string_view head = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
    return head;
}

// A field of at most `limit` bytes: one length byte, then the bytes.
inline std::string_view TakeField(std::string_view &rest, size_t limit)
{
    if (rest.empty())
        return {};
    size_t length = static_cast<unsigned char>(rest.front()) % (limit + 1);
    rest.remove_prefix(1);
    if (length > rest.size())
        length = rest.size();
    std::string_view field = rest.substr(0, length);
    rest.remove_prefix(length);
    return field;
}

} // namespace fuzz
