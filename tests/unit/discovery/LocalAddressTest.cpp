/*
 * Tests the reading of a routing table and a neighbour table, and the choice of a local address.
 * Default routes that are up become candidates, the smallest metric wins, the earlier row breaks a
 * tie, and the first address listed for the winning interface is returned.
 */
#include <gtest/gtest.h>

#include "discovery/LocalAddress.h"

namespace {

constexpr const char *kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(LocalAddress, PrefersTheSmallestMetricAndTheEarlierRouteOnATie)
{
    std::string table = std::string(kRouteHeader) +
                        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth1\t00000000\t0103A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth2\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "eth3\t00000000\t0104A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" // not up
                        "garbage line\n";
    // Only eth0, wlan0 and eth1 are kept: eth2 has a non-zero destination, eth3 lacks the up flag
    // and the garbage line is skipped.
    std::vector<DefaultRouteCandidate> routes = ParseDefaultRoutes(table);
    ASSERT_EQ(routes.size(), 3u);
    std::vector<InterfaceAddress> addresses = {
        {"eth0", "192.168.1.10"}, {"eth1", "192.168.3.10"}, {"wlan0", "192.168.2.10"}, {"wlan0", "10.0.0.1"}};
    // wlan0 and eth1 tie at metric 100 and wlan0 comes first in the table; of wlan0's two
    // addresses the first listed is expected.
    EXPECT_EQ(PickLocalAddress(routes, addresses), "192.168.2.10");
}

TEST(LocalAddress, EmptyWithoutADefaultRouteOrAnAddressOnItsInterface)
{
    std::string noDefault =
        std::string(kRouteHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    EXPECT_EQ(PickLocalAddress(ParseDefaultRoutes(noDefault), {{"eth0", "192.168.0.5"}}), "");
    std::string onTun =
        std::string(kRouteHeader) + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    // tun0 holds the only default route but has no address, and no other interface is taken in its
    // place.
    EXPECT_EQ(PickLocalAddress(ParseDefaultRoutes(onTun), {{"eth0", "192.168.0.5"}}), "");
    EXPECT_EQ(PickLocalAddress(ParseDefaultRoutes(""), {}), "");
}

TEST(LocalAddress, NeighbourTableGivesOnlyCompleteEntries)
{
    // Rows with flags 0x2 or 0x6 count as complete and 0x0 does not; the MAC comes back lowercased
    // and without colons.
    const char *arp = "IP address       HW type     Flags       HW address            Mask     Device\n"
                      "192.168.1.20     0x1         0x2         AA:bb:cc:dd:ee:0f     *        eth0\n"
                      "192.168.1.21     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                      "192.168.1.22     0x1         0x6         02:00:00:00:00:01     *        eth0\n";
    EXPECT_EQ(FindNeighbourMac(arp, "192.168.1.20"), "aabbccddee0f");
    EXPECT_EQ(FindNeighbourMac(arp, "192.168.1.21"), "");
    EXPECT_EQ(FindNeighbourMac(arp, "192.168.1.22"), "020000000001");
    EXPECT_EQ(FindNeighbourMac(arp, "192.168.1.2"), "");
    EXPECT_EQ(FindNeighbourMac("", "192.168.1.20"), "");
}

TEST(LocalAddress, SameTextPrefixComparesUpToTheLastDot)
{
    EXPECT_TRUE(SameTextPrefix("127.66.1.1", "127.66.1.200"));
    // "127.66.1" and "127.66.10" differ before the last dot, so a shared leading text is not
    // enough.
    EXPECT_FALSE(SameTextPrefix("127.66.1.1", "127.66.10.1"));
    EXPECT_FALSE(SameTextPrefix("", "127.66.1.1"));
    EXPECT_FALSE(SameTextPrefix("127.66.1.1", "nodots"));
}

} // namespace
