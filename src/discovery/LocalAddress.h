#pragma once

#include <string>
#include <string_view>
#include <vector>

// The workstation's own address and its neighbours, read from the kernel.
// Thread: all functions are reentrant; they read /proc and the interface list.

struct DefaultRouteCandidate {
    std::string interfaceName;
    int metric = 0;
};

struct InterfaceAddress {
    std::string interfaceName;
    std::string address; // dotted IPv4
};

// The up routes with destination and mask 0.0.0.0, in table order, from the text of
// /proc/net/route. Malformed lines are skipped.
std::vector<DefaultRouteCandidate> ParseDefaultRoutes(std::string_view routeTable);

// The address of the interface that carries the preferred default route: the smallest
// metric wins, the earlier route on equal metrics. Empty when there is no default route
// or its interface has no IPv4 address.
std::string PickLocalAddress(const std::vector<DefaultRouteCandidate> &routes,
                             const std::vector<InterfaceAddress> &addresses);

// The IPv4 addresses of the interfaces, in the order the kernel lists them.
std::vector<InterfaceAddress> ReadInterfaceAddresses();

// PickLocalAddress over the live routing table and interfaces.
std::string FindLocalAddress();

// The MAC of a neighbour in the kernel's table as 12 lower-case hex digits, or empty when
// the table holds no complete entry for it. arpTable is the text of /proc/net/arp.
std::string FindNeighbourMac(std::string_view arpTable, std::string_view address);

// FindNeighbourMac over the live /proc/net/arp.
std::string LookupNeighbourMac(std::string_view address);

// True when both addresses share the text up to their last "." (the same /24 as text);
// false when either has no ".".
bool SameTextPrefix(std::string_view a, std::string_view b);
