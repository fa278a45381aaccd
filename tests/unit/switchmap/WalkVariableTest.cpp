/*
 * Checks three steps of the switch-port walk: InterpretWalkVariable turns one printed walk line
 * into a port text and MAC, MatchWalkVariable writes that MAC into the entries of a switch group
 * whose port text matches, and SplitSwitchGroups cuts a port table into runs that share one switch
 * address.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "switchmap/SwitchPortWalk.h"
#include "switchmap/WalkVariable.h"

namespace {

// A nullopt port means no variable is returned; an empty mac means a variable comes back without a
// MAC.
struct Row {
    std::string printed;
    std::optional<std::string> port; // nullopt: nothing to match
    std::string mac;
};

TEST(WalkVariableTest, PrintedTextToPortAndMac)
{
    const std::string oid = "iso.3.6.1.2.1.17.7.1.2.2.1.2.1.0.18.52.86.120.154";
    // The MAC is the last six OID components as two-digit hex, so 0.18.52.86.120.154 gives 00 12
    // 34 56 78 9A. At least seven components are needed for a MAC; any component that is not a
    // plain byte (256, 0255, empty, negative) rejects the whole line. The port is the text after
    // the type's ": ", trimmed, up to the next "=".
    const std::vector<Row> rows = {
        {oid + " = INTEGER: 17", "17", "00123456789A"},
        {".1.3.6.1.2.1.17.7.1.2.2.1.2.1.0.18.52.86.120.154 = INTEGER: 17", "17", "00123456789A"},
        {oid + " = INTEGER: 48", std::nullopt, ""},             // the uplink is never matched
        {oid + " = Hex-STRING: 05 ", "05", "00123456789A"},     // text, not a number
        {oid + " = STRING: \"a=b: c\"", "\"a", "00123456789A"}, // the value ends at the next "="
        {oid + " = Gauge32: 3", "3", "00123456789A"},
        {oid + " = INTEGER: -3", "-3", "00123456789A"},
        {oid + " = NULL", std::nullopt, ""},
        {oid + " = No more variables left in this MIB View (It is past the end of the MIB tree)",
         std::nullopt, ""},
        {oid + " = INTEGER:    ", std::nullopt, ""}, // an empty port is no port
        {oid + " INTEGER: 17", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"=", std::nullopt, ""},
        {"= : 7", "7", ""},                                   // one component: no MAC
        {"1.2.3.4.5.6 = INTEGER: 7", "7", ""},                // six components: no MAC
        {"0.1.2.3.4.5.6 = INTEGER: 7", "7", "010203040506"},  // seven
        {"iso.1.2.3.4.5.256 = INTEGER: 7", std::nullopt, ""}, // not a byte
        {"iso.1.2.3.4.5.0255 = INTEGER: 7", std::nullopt, ""},
        {"iso.1.2.3.4..5 = INTEGER: 7", std::nullopt, ""},
        {"iso.1.2.3.4.5.-6 = INTEGER: 7", std::nullopt, ""},
        {"Q-BRIDGE-MIB::dot1qTpFdbPort.1.'..4Vx.' = INTEGER: 7", "7", ""}, // six parts
        {"iso.255.255.255.255.255.255.255 = INTEGER: 7", "7", "FFFFFFFFFFFF"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.printed);
        std::optional<WalkVariable> variable = InterpretWalkVariable(row.printed);
        // Asserted first, so the port is dereferenced only when a variable was expected.
        ASSERT_EQ(variable.has_value(), row.port.has_value());
        if (variable) {
            EXPECT_EQ(variable->port, *row.port);
            EXPECT_EQ(variable->mac, row.mac);
        }
    }
}

TEST(WalkVariableTest, TextBeyondThePrintBufferIsNotRead)
{
    std::string printed = "iso.0.1.2.3.4.5.6 = STRING: " + std::string(kWalkPrintBuffer, 'x');
    std::optional<WalkVariable> variable = InterpretWalkVariable(printed);
    ASSERT_TRUE(variable);
    // The line is cut at kWalkPrintBuffer - 1 bytes, so the port keeps only what fits after the
    // prefix; a line whose " = " lies past that cut is rejected.
    EXPECT_EQ(variable->port.size(),
              kWalkPrintBuffer - 1 - std::string("iso.0.1.2.3.4.5.6 = STRING: ").size());
    EXPECT_FALSE(InterpretWalkVariable(std::string(kWalkPrintBuffer, '.') + "= INTEGER: 7"));
}

TEST(WalkVariableTest, MatchingIsExactTextAndTheLastMacWins)
{
    // Ports "5" and "05" differ as text, so only the first and third entries match; each call
    // returns the number of entries written, and the second call overwrites the MAC the first one
    // stored.
    std::vector<SwitchPortEntry> group = {{"s", "5", "a", ""}, {"s", "05", "b", ""}, {"s", "5", "c", ""}};
    EXPECT_EQ(MatchWalkVariable({"5", "000000000001"}, group), 2u);
    EXPECT_EQ(MatchWalkVariable({"5", "000000000002"}, group), 2u);
    EXPECT_EQ(group[0].learnedMac, "000000000002");
    EXPECT_EQ(group[1].learnedMac, "");
    EXPECT_EQ(group[2].learnedMac, "000000000002");
}

TEST(WalkVariableTest, GroupsAreRunsOfOneAddress)
{
    // Groups are half-open index ranges over consecutive equal addresses, compared
    // case-sensitively; a later repeat of "A" starts a new group, and an empty address forms its
    // own.
    std::vector<SwitchPortEntry> table = {{"A", "1", "", ""}, {"A", "2", "", ""}, {"B", "1", "", ""},
                                          {"a", "1", "", ""}, {"A", "1", "", ""}, {"", "1", "", ""}};
    std::vector<SwitchGroup> groups = SplitSwitchGroups(table);
    ASSERT_EQ(groups.size(), 5u);
    const std::vector<std::pair<size_t, size_t>> expected = {{0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].begin, expected[i].first);
        EXPECT_EQ(groups[i].end, expected[i].second);
    }
    EXPECT_TRUE(SplitSwitchGroups({}).empty());
}

} // namespace
