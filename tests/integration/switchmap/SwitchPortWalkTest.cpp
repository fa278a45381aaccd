#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/PositionFiles.h"
#include "support/SnmpAgents.h"
#include "support/TestSupport.h"
#include "switchmap/SwitchPortWalk.h"

namespace {

constexpr int kSimPort = 20161;
const Oid kFdbPort = ParseOid("1.3.6.1.2.1.17.7.1.2.2.1.2");

std::string Record(const std::string &instance, const std::string &type, const std::string &value)
{
    return std::string(kFdbPortOid) + "." + instance + "|" + type + "|" + value;
}

SwitchWalkOptions QuickOptions(int port)
{
    SwitchWalkOptions options;
    options.port = port;
    options.timeoutUs = 200000;
    options.retries = 0;
    options.streams = {};
    return options;
}

std::vector<std::string> Macs(const std::vector<SwitchPortEntry> &table)
{
    std::vector<std::string> macs;
    for (const SwitchPortEntry &entry : table)
        macs.push_back(entry.learnedMac);
    return macs;
}

// Three recorded switches behind snmpsimd and one address where nothing answers, in a
// switch file that lists switch A twice: every run is walked and matches only its own
// entries, port 48 never matches, "5" is not "05", the last MAC of a port wins, and the
// switch of the last line is walked too.
TEST(SwitchPortWalkTest, RecordedSwitchesFillTheirOwnRuns)
{
    if (!SnmpSimAgent::Installed())
        GTEST_SKIP() << "snmpsimd is not installed";
    testsupport::SandboxDir dir;
    // A ends its table with other columns, C with the end of the MIB view.
    SnmpSimAgent a(dir.Path(), "127.0.18.1", kSimPort,
                   {Record("1.0.18.52.86.120.154", "2", "17"), Record("1.0.18.52.86.120.155", "2", "48"),
                    Record("1.0.18.52.86.120.156", "4x", "05"), Record("1.0.18.52.86.120.157", "2", "7"),
                    Record("2.0.18.52.86.120.158", "2", "7"),
                    "1.3.6.1.2.1.17.7.1.2.2.1.3.1.0.18.52.86.120.154|2|3"});
    SnmpSimAgent b(dir.Path(), "127.0.18.2", kSimPort, {Record("1.0.0.0.0.0.1", "2", "17")});
    SnmpSimAgent c(dir.Path(), "127.0.18.3", kSimPort, {Record("1.170.187.204.221.238.255", "66", "3")});
    ASSERT_TRUE(a.WaitUntilReady());
    ASSERT_TRUE(b.WaitUntilReady());
    ASSERT_TRUE(c.WaitUntilReady());

    std::vector<SwitchPortEntry> table = ParseSwitchText("switch:127.0.18.1\n"
                                                         "17:R01-S03\n"
                                                         "48:R01-S48\n"
                                                         "5:R01-S05\n"
                                                         "switch:127.0.18.2\n"
                                                         "17:R02-S03\n"
                                                         "switch:127.0.18.1\n"
                                                         "05:R01-S05b\n"
                                                         "7:R01-S07\n"
                                                         "switch:127.0.18.4\n"
                                                         "17:R04-S03\n"
                                                         "switch:127.0.18.3\n"
                                                         "3:R03-S01\n");
    ASSERT_EQ(table.size(), 8u);
    testsupport::RecordingLogSink log;
    std::vector<SwitchGroup> published;
    SwitchWalkOptions options = QuickOptions(kSimPort);
    options.publishGroup = [&](const SwitchGroup &group, const std::vector<SwitchPortEntry> &) {
        published.push_back(group);
    };
    std::vector<SwitchPortEntry> walked = WalkSwitchPorts(table, log, options);

    EXPECT_EQ(Macs(walked), (std::vector<std::string>{"00123456789A", "", "", "000000000001", "00123456789C",
                                                      "00123456789E", "", "AABBCCDDEEFF"}));
    // The silent switch is the only group not handed over.
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[3].begin, 7u);
    EXPECT_EQ(log.DebugText(), "Switch 127.0.18.4 skipped: no response\n"
                               "127.0.18.1 17 R01-S03 00123456789A\n"
                               "127.0.18.2 17 R02-S03 000000000001\n"
                               "127.0.18.1 05 R01-S05b 00123456789C\n"
                               "127.0.18.1 7 R01-S07 00123456789E\n"
                               "127.0.18.3 3 R03-S01 AABBCCDDEEFF\n");
    EXPECT_EQ(log.LogText(), "");
}

struct FaultCase {
    const char *name;
    ScriptedAgent::Script script;
    WalkEnd end;
    std::string mac; // what the entry for port 17 learns
};

std::optional<AgentAnswer> One(AgentVarBind var)
{
    return AgentAnswer{0, 0, {std::move(var)}};
}

// The first variable names port 17; whatever the agent does next decides whether the
// group keeps it.
ScriptedAgent::Script AfterFirst(std::function<std::optional<AgentAnswer>(const Oid &)> next)
{
    Oid first = Append(kFdbPort, {1, 0, 18, 52, 86, 120, 154});
    return [first, next](uint8_t, const Oid &requested) -> std::optional<AgentAnswer> {
        if (requested < first)
            return One(AgentVarBind::Integer(first, 17));
        return next(requested);
    };
}

std::vector<FaultCase> FaultCases()
{
    Oid first = Append(kFdbPort, {1, 0, 18, 52, 86, 120, 154});
    return {
        {"repeats its OID",
         AfterFirst([first](const Oid &) { return One(AgentVarBind::Integer(first, 17)); }),
         WalkEnd::NotIncreasing, ""},
        {"goes backwards", AfterFirst([](const Oid &) {
             return One(AgentVarBind::Integer(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 1}), 17));
         }),
         WalkEnd::NotIncreasing, ""},
        {"never leaves the subtree", AfterFirst([](const Oid &requested) {
             Oid next = requested;
             ++next.back();
             return One(AgentVarBind::Integer(next, 9));
         }),
         WalkEnd::TooManyVariables, ""},
        {"answers with genErr", AfterFirst([](const Oid &requested) {
             return std::optional<AgentAnswer>(AgentAnswer{5, 1, {AgentVarBind::Null(requested)}});
         }),
         WalkEnd::ErrorStatus, ""},
        {"falls silent", AfterFirst([](const Oid &) { return std::optional<AgentAnswer>(); }),
         WalkEnd::Timeout, ""},
        {"ends with noSuchInstance", AfterFirst([](const Oid &requested) {
             return One(AgentVarBind::Exception(Append(requested, {1}), 0x81));
         }),
         WalkEnd::Completed, "00123456789A"},
        {"ends with noSuchObject",
         AfterFirst([](const Oid &requested) { return One(AgentVarBind::Exception(requested, 0x80)); }),
         WalkEnd::Completed, "00123456789A"},
        {"ends with noSuchName", AfterFirst([](const Oid &requested) {
             return std::optional<AgentAnswer>(AgentAnswer{2, 1, {AgentVarBind::Null(requested)}});
         }),
         WalkEnd::Completed, "00123456789A"},
        {"leaves the subtree", AfterFirst([](const Oid &) {
             return One(AgentVarBind::Integer(ParseOid("1.3.6.1.2.1.17.7.1.2.2.1.3.1"), 17));
         }),
         WalkEnd::Completed, "00123456789A"},
    };
}

// Agents that misbehave after a good first answer: a walk that does not complete keeps
// nothing of its group and says so in the debug log; one that ends in any of the ways the
// walk tool accepts keeps what it matched. No case hangs.
TEST(SwitchPortWalkTest, MisbehavingAgentsEndTheWalkOfTheirGroup)
{
    for (const FaultCase &c : FaultCases()) {
        SCOPED_TRACE(c.name);
        ScriptedAgent agent("127.0.18.10", c.script);
        ASSERT_GT(agent.Port(), 0);
        SnmpWalkTarget target;
        target.peer = "127.0.18.10";
        target.port = agent.Port();
        target.timeoutUs = 200000;
        target.retries = 0;
        target.maxVariables = 300;
        int variables = 0;
        EXPECT_EQ(WalkSubtree(target, kFdbPortOid, [&](std::string_view) { ++variables; }, {}), c.end);
        EXPECT_LE(variables, 300);

        std::vector<SwitchPortEntry> table = {{"127.0.18.10", "17", "R1", ""},
                                              {"127.0.18.10", "9", "R2", ""}};
        testsupport::RecordingLogSink log;
        SwitchWalkOptions options = QuickOptions(agent.Port());
        options.maxVariables = 300;
        std::vector<SwitchPortEntry> walked = WalkSwitchPorts(table, log, options);
        EXPECT_EQ(walked[0].learnedMac, c.mac);
        EXPECT_EQ(walked[1].learnedMac, "");
        if (c.end == WalkEnd::Completed)
            EXPECT_EQ(log.DebugText(), "127.0.18.10 17 R1 00123456789A\n");
        else
            EXPECT_EQ(log.DebugText(),
                      std::string("Switch 127.0.18.10 skipped: ") + WalkEndText(c.end) + "\n");
    }
}

// Values of every type where a port number is expected, and OIDs of every length inside
// the subtree: only the printed text decides, and only when it names a port and six bytes.
TEST(SwitchPortWalkTest, VariablesOfAnyTypeAndLength)
{
    // A long OID the printer still writes out, and one of the full 128 components whose
    // text passes the printer's own limit of about 500 characters: that variable is left out.
    Oid longest = kFdbPort;
    Oid unprintable = kFdbPort;
    while (longest.size() < 120)
        longest.push_back(65);
    while (unprintable.size() < 122)
        unprintable.push_back(4294967295u);
    longest.insert(longest.end(), {1, 2, 3, 4, 5, 6});
    unprintable.insert(unprintable.end(), {1, 2, 3, 4, 5, 7});
    ScriptedAgent agent(
        "127.0.18.11",
        TableScript({
            AgentVarBind::Unsigned(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 1}), 0x41, 21), // Counter32
            AgentVarBind::Unsigned(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 2}), 0x42, 22), // Gauge32
            AgentVarBind::String(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 3}), "23"),
            AgentVarBind::Integer(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 4}), -24),
            AgentVarBind::Null(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 5})),
            AgentVarBind::Integer(Append(kFdbPort, {1, 0, 0, 0, 1000, 0, 6}), 26), // not a byte
            AgentVarBind::Integer(Append(kFdbPort, {7}), 27),                      // short
            AgentVarBind::Integer(longest, 28),
            AgentVarBind::Integer(unprintable, 29),
            AgentVarBind::String(Append(kFdbPort, {9, 0, 0, 0, 0, 0, 9}), std::string(11000, 'x')),
        }));
    std::vector<SwitchPortEntry> table;
    for (const char *port : {"21", "22", "23", "\"23\"", "-24", "", "26", "27", "28", "29"})
        table.push_back({"127.0.18.11", port, "P", ""});
    testsupport::RecordingLogSink log;
    SwitchWalkOptions options = QuickOptions(agent.Port());
    std::vector<SwitchPortEntry> walked = WalkSwitchPorts(table, log, options);
    EXPECT_EQ(Macs(walked),
              (std::vector<std::string>{"000000000001", "000000000002", "", "000000000003", "000000000004",
                                        "", "", "010202010207", "010203040506", ""}));
}

// Entries above the first switch line have no switch: their group is skipped (a session
// for an empty address would go to the local host), the next one is walked.
TEST(SwitchPortWalkTest, GroupWithoutAnAddressIsSkipped)
{
    ScriptedAgent agent("127.0.18.12",
                        TableScript({AgentVarBind::Integer(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 1}), 5)}));
    std::vector<SwitchPortEntry> table = ParseSwitchText("5:X\nswitch:127.0.18.12\n5:Y\n");
    ASSERT_EQ(table.size(), 2u);
    testsupport::RecordingLogSink log;
    std::vector<SwitchPortEntry> walked = WalkSwitchPorts(table, log, QuickOptions(agent.Port()));
    EXPECT_EQ(Macs(walked), (std::vector<std::string>{"", "000000000001"}));
    EXPECT_EQ(log.DebugText(), "Switch  skipped: no session\n127.0.18.12 5 Y 000000000001\n");
}

TEST(SwitchPortWalkTest, StopEndsTheWalkBetweenRequests)
{
    std::stop_source stop;
    ScriptedAgent agent("127.0.18.13", [&](uint8_t, const Oid &requested) -> std::optional<AgentAnswer> {
        stop.request_stop();
        return One(AgentVarBind::Integer(Append(requested, {1}), 5));
    });
    std::vector<SwitchPortEntry> table = {{"127.0.18.13", "5", "X", ""}, {"127.0.18.13x", "5", "Y", ""}};
    testsupport::RecordingLogSink log;
    std::vector<SwitchPortEntry> walked =
        WalkSwitchPorts(table, log, QuickOptions(agent.Port()), stop.get_token());
    EXPECT_EQ(Macs(walked), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(agent.Requests(), 1);
    EXPECT_EQ(log.DebugText(), "");
}

} // namespace
