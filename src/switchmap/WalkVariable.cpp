#include "switchmap/WalkVariable.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::string_view kUplinkPort = "48";
constexpr std::size_t kMacBytes = 6;

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// One OID component as a MAC byte: decimal digits only, at most 255.
std::optional<unsigned> ParseMacByte(std::string_view component)
{
    component = TrimSpaces(component);
    if (component.empty() || component.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    for (char c : component) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

// The MAC text of the OID part: empty for fewer than seven components, nullopt when the
// last six are not bytes. Works from the end, so a long OID costs no more than a short one.
std::optional<std::string> MacFromOid(std::string_view oid)
{
    std::array<std::string_view, kMacBytes> last{};
    std::size_t found = 0;
    std::size_t end = oid.size();
    while (found < kMacBytes) {
        std::size_t dot = oid.rfind('.', end == 0 ? std::string_view::npos : end - 1);
        if (end == 0 || dot == std::string_view::npos)
            return std::string(); // fewer than seven components
        last[kMacBytes - 1 - found] = oid.substr(dot + 1, end - dot - 1);
        ++found;
        end = dot;
    }
    std::string mac;
    mac.reserve(2 * kMacBytes);
    for (std::string_view component : last) {
        std::optional<unsigned> byte = ParseMacByte(component);
        if (!byte)
            return std::nullopt;
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", *byte);
        mac += hex;
    }
    return mac;
}

} // namespace

std::optional<WalkVariable> InterpretWalkVariable(std::string_view printed)
{
    if (printed.size() >= kWalkPrintBuffer)
        printed = printed.substr(0, kWalkPrintBuffer - 1);
    std::size_t equals = printed.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    std::string_view oidPart = printed.substr(0, equals);
    std::string_view valuePart = printed.substr(equals + 1);
    std::size_t nextEquals = valuePart.find('=');
    if (nextEquals != std::string_view::npos)
        valuePart = valuePart.substr(0, nextEquals);
    valuePart = TrimSpaces(valuePart);

    std::size_t colon = valuePart.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view port = TrimSpaces(valuePart.substr(colon + 1));
    // An empty port is no port: an entry without one must not collect the MAC of every
    // value the printer writes without a number.
    if (port.empty() || port == kUplinkPort)
        return std::nullopt;

    // One component is the whole OID part, so seven components need six dots; the check
    // runs from the end in MacFromOid.
    std::optional<std::string> mac = MacFromOid(TrimSpaces(oidPart));
    if (!mac)
        return std::nullopt;
    return WalkVariable{std::string(port), std::move(*mac)};
}

std::size_t MatchWalkVariable(const WalkVariable &variable, std::span<SwitchPortEntry> group)
{
    std::size_t written = 0;
    for (SwitchPortEntry &entry : group) {
        if (entry.port == variable.port) {
            entry.learnedMac = variable.mac;
            ++written;
        }
    }
    return written;
}
