/*
 * Finds this host's IPv4 address on the interface of its lowest-metric default route, from the
 * text of /proc/net/route and the getifaddrs list, and a neighbour's MAC address from
 * /proc/net/arp. The parsers take table text, so any text can be fed to them; the Find and Lookup
 * wrappers read the kernel files.
 */
#include "discovery/LocalAddress.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "core/IniFile.h"

namespace {

constexpr unsigned kRouteUp = 0x1;           // RTF_UP
constexpr unsigned kNeighbourComplete = 0x2; // ATF_COM

// The kernel tables report a size of 0; the reader goes on until the end regardless.
std::string ReadWholeFile(const char *path)
{
    // An unreadable file gives empty text, hence no routes and no MAC.
    return ReadFileBytes(path).value_or(std::string());
}

bool ParseHex(const std::string &text, unsigned long &value)
{
    // strtoul on "" leaves end at the terminator, which would pass as a full parse, so empty text
    // is refused first.
    if (text.empty())
        return false;
    char *end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0';
}

} // namespace

std::vector<DefaultRouteCandidate> ParseDefaultRoutes(std::string_view routeTable)
{
    std::vector<DefaultRouteCandidate> routes;
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    // The header line is skipped; an empty table gives no routes.
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        unsigned long dest = 0, flagBits = 0, maskBits = 0;
        if (!ParseHex(destination, dest) || !ParseHex(flags, flagBits) || !ParseHex(mask, maskBits))
            continue;
        // Example: "eth0 00000000 0101A8C0 0003 0 0 100 00000000" has flag 3, so up, and gives
        // {eth0, 100}.
        if (dest != 0 || maskBits != 0 || (flagBits & kRouteUp) == 0)
            continue;
        routes.push_back({iface, std::atoi(metric.c_str())});
    }
    return routes;
}

std::string PickLocalAddress(const std::vector<DefaultRouteCandidate> &routes,
                             const std::vector<InterfaceAddress> &addresses)
{
    const DefaultRouteCandidate *best = nullptr;
    for (const DefaultRouteCandidate &route : routes) {
        // Strict less-than keeps the first of equal metrics.
        if (!best || route.metric < best->metric)
            best = &route;
    }
    if (!best)
        return {};
    for (const InterfaceAddress &address : addresses) {
        // The first IPv4 address of that interface in getifaddrs order; none gives empty text.
        if (address.interfaceName == best->interfaceName)
            return address.address;
    }
    return {};
}

std::vector<InterfaceAddress> ReadInterfaceAddresses()
{
    std::vector<InterfaceAddress> result;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in address{};
        // Copied rather than cast, so the sockaddr is read through its own type.
        std::memcpy(&address, it->ifa_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
            result.push_back({it->ifa_name, text});
    }
    freeifaddrs(list);
    return result;
}

std::string FindLocalAddress()
{
    return PickLocalAddress(ParseDefaultRoutes(ReadWholeFile("/proc/net/route")), ReadInterfaceAddresses());
}

std::string FindNeighbourMac(std::string_view arpTable, std::string_view address)
{
    std::istringstream lines{std::string(arpTable)};
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string ip, hwType, flags, mac;
        if (!(fields >> ip >> hwType >> flags >> mac) || ip != address)
            continue;
        unsigned long flagBits = 0;
        // Only complete entries count; a later line with the same address may still match.
        if (!ParseHex(flags, flagBits) || (flagBits & kNeighbourComplete) == 0)
            continue;
        std::string digits;
        for (char c : mac) {
            if (c != ':')
                digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // "AA:BB:CC:DD:EE:FF" becomes "aabbccddeeff"; an all-zero or wrong-length address is
        // passed over.
        if (digits.size() == 12 && digits != "000000000000")
            return digits;
    }
    return {};
}

std::string LookupNeighbourMac(std::string_view address)
{
    return FindNeighbourMac(ReadWholeFile("/proc/net/arp"), address);
}

bool SameTextPrefix(std::string_view a, std::string_view b)
{
    std::size_t dotA = a.rfind('.');
    std::size_t dotB = b.rfind('.');
    if (dotA == std::string_view::npos || dotB == std::string_view::npos)
        return false;
    return a.substr(0, dotA) == b.substr(0, dotB);
}
