/*
 * Tests SwitchPortMapping, which walks a switch port table in the background and hands each walked
 * group to a publish callback along with the generation passed to Start. They also test
 * ApplyLearnedMacs, which copies a group's learned MACs into a live table only when the group
 * still lines up with it. Scripted agents answer on loopback addresses, and switches that never
 * answer are skipped.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SnmpAgents.h"
#include "support/TestSupport.h"
#include "switchmap/SwitchPortMapping.h"

namespace {

const Oid kFdbPort = ParseOid(kFdbPortOid);

// No retries and a 200 ms timeout make a silent switch cost one short wait.
SwitchWalkOptions Options(int port)
{
    SwitchWalkOptions options;
    options.port = port;
    options.timeoutUs = 200000;
    options.retries = 0;
    options.streams = {};
    return options;
}

TEST(SwitchPortMappingTest, WalksOnceAndHandsOverEachGroup)
{
    // The agent serves a single forwarding entry: instance 0.0.0.0.0.7 on port 3, which becomes
    // MAC 000000000007.
    ScriptedAgent agent("127.0.18.30",
                        TableScript({AgentVarBind::Integer(Append(kFdbPort, {1, 0, 0, 0, 0, 0, 7}), 3)}));
    std::vector<SwitchPortEntry> live = {{"127.0.18.30", "3", "A", ""}, {"127.0.18.31", "3", "B", ""}};
    testsupport::RecordingLogSink log;
    std::mutex mutex;
    std::vector<std::pair<uint64_t, std::vector<SwitchPortEntry>>> published;
    SwitchPortMapping mapping(log);
    // The callback may be called from the walk thread, so the mutex guards published.
    auto publish = [&](uint64_t generation, const SwitchGroup &group, std::vector<SwitchPortEntry> entries) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(group.begin, 0u);
        published.emplace_back(generation, std::move(entries));
    };
    ASSERT_TRUE(mapping.Start(live, 7, Options(agent.Port()), publish));
    // A second Start on the same object is refused, and generation 8 never appears.
    EXPECT_FALSE(mapping.Start(live, 8, Options(agent.Port()), publish)); // never restarted
    ASSERT_TRUE(testsupport::WaitFor([&] { return mapping.Finished(); }));
    mapping.Stop();

    ASSERT_EQ(published.size(), 1u); // 127.0.18.31 does not answer
    EXPECT_EQ(published[0].first, 7u);
    // Group {0, 1} covers live[0] only, matching the published entries.
    ASSERT_TRUE(ApplyLearnedMacs(live, {0, 1}, published[0].second));
    EXPECT_EQ(live[0].learnedMac, "000000000007");
    EXPECT_EQ(log.DebugText(), "Switch 127.0.18.31 skipped: no response\n127.0.18.30 3 A 000000000007\n");

    SwitchPortMapping empty(log);
    // An empty table gives nothing to walk, so Start refuses it.
    EXPECT_FALSE(empty.Start({}, 0, Options(agent.Port()), publish));
}

TEST(SwitchPortMappingTest, StopDuringASilentSwitchWaitsOnlyForTheRequestInFlight)
{
    std::atomic<bool> asked{false};
    // The agent never replies, so every request waits out the full timeout.
    ScriptedAgent agent("127.0.18.32", [&](uint8_t, const Oid &) -> std::optional<AgentAnswer> {
        asked = true;
        return std::nullopt;
    });
    std::vector<SwitchPortEntry> table;
    // Fifty entries alternate between the silent agent and an address with no agent. A full walk
    // would log far more than the test allows.
    for (int i = 0; i < 50; ++i)
        table.push_back({i % 2 ? "127.0.18.32" : "127.0.18.33", "1", "P", ""});
    testsupport::RecordingLogSink log;
    SwitchPortMapping mapping(log);
    ASSERT_TRUE(mapping.Start(table, 0, Options(agent.Port()), {}));
    ASSERT_TRUE(testsupport::WaitFor([&] { return asked.load(); }));
    // Stop must return once the request in flight times out, leaving the mapping finished with
    // fewer than 50 log lines.
    mapping.Stop();
    EXPECT_TRUE(mapping.Finished());
    EXPECT_LT(log.Lines().size(), 50u);
}

TEST(SwitchPortMappingTest, ResultsOfAnotherTableAreNotApplied)
{
    std::vector<SwitchPortEntry> walked = {{"s", "1", "A", "000000000001"}};
    std::vector<SwitchPortEntry> live = {{"s", "1", "A", ""}, {"t", "1", "B", ""}};
    // Each refused case leaves live untouched, as the check that learnedMac is still empty shows.
    EXPECT_FALSE(ApplyLearnedMacs(live, {1, 2}, walked)); // another entry there now
    EXPECT_FALSE(ApplyLearnedMacs(live, {0, 2}, walked)); // group of another size
    EXPECT_FALSE(ApplyLearnedMacs(live, {2, 3}, walked)); // past the end
    std::vector<SwitchPortEntry> shorter;
    EXPECT_FALSE(ApplyLearnedMacs(shorter, {0, 1}, walked));
    EXPECT_EQ(live[0].learnedMac, "");
    EXPECT_TRUE(ApplyLearnedMacs(live, {0, 1}, walked));
    EXPECT_EQ(live[0].learnedMac, "000000000001");
}

} // namespace
