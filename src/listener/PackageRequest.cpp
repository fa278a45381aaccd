#include "listener/PackageRequest.h"

#include <string_view>

#include "core/TextFormat.h"

namespace {

constexpr size_t kSenderMax = 31;

// The next field after `pos`, skipping runs of ":"; empty at the end of the line.
std::string_view NextField(std::string_view line, size_t &pos)
{
    while (pos < line.size() && line[pos] == ':')
        ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ':')
        ++pos;
    return line.substr(start, pos - start);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Leading hexadecimal digits (after an optional "0x"), wrapping at 32 bits.
uint32_t Hex32(std::string_view text)
{
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    uint32_t value = 0;
    for (; i < text.size() && HexValue(text[i]) >= 0; ++i)
        value = value << 4 | uint32_t(HexValue(text[i]));
    return value;
}

// Every hexadecimal digit of the text in order, anything else skipped (a line end, a
// "0x"'s "x"); false when the value does not fit 64 bits.
bool Hex64(std::string_view text, uint64_t &value)
{
    value = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0)
            continue;
        if (value >> 60)
            return false;
        value = value << 4 | uint64_t(digit);
    }
    return true;
}

} // namespace

bool ParsePackageRequest(const uint8_t *data, size_t size, PackageRequest &request)
{
    if (data == nullptr)
        return false;
    std::string_view line(reinterpret_cast<const char *>(data),
                          size < kPackageRequestMax ? size : kPackageRequestMax);
    line = line.substr(0, line.find('\0'));
    size_t pos = 0;
    const std::string_view version = NextField(line, pos);
    const std::string_view packet = NextField(line, pos);
    const std::string_view sender = NextField(line, pos);
    const std::string_view command = NextField(line, pos);
    if (version.empty() || packet.empty() || sender.empty() || command.empty() ||
        LeadingDecimalWrapping(version) != 1)
        return false;
    PackageRequest parsed;
    parsed.packetNumber = Hex32(packet);
    parsed.sender = std::string(sender.substr(0, kSenderMax));
    parsed.command = uint8_t(LeadingDecimalWrapping(command) & 0xFF);
    if (parsed.command == kPackageCommandData) {
        const std::string_view offset = NextField(line, pos);
        if (offset.empty() || !Hex64(offset, parsed.offset))
            return false;
    } else if (parsed.command != kPackageCommandDirectory) {
        return false;
    }
    request = std::move(parsed);
    return true;
}
