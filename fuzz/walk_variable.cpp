// Forwarding-table variables as the SNMP library prints them, from a switch that may say
// anything: a port and a six-byte MAC, or nothing to match.
#include <vector>

#include "support/FuzzSupport.h"
#include "switchmap/WalkVariable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<WalkVariable> variable = InterpretWalkVariable(fuzz::AsText(data, size));
    if (!variable)
        return 0;
    fuzz::Require(!variable->port.empty() && variable->port != "48");
    fuzz::Require(variable->mac.empty() || variable->mac.size() == 12);
    for (char c : variable->mac)
        fuzz::Require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    std::vector<SwitchPortEntry> group{{"127.0.0.1", variable->port, "A-01", ""},
                                       {"127.0.0.1", variable->port + "0", "A-02", ""}};
    fuzz::Require(MatchWalkVariable(*variable, group) == 1);
    fuzz::Require(group[0].learnedMac == variable->mac && group[1].learnedMac.empty());
    return 0;
}
