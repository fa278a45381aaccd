/*
 * Runs the net clients against a two-miner farm on loopback. The miner at .1 answers correctly;
 * the miner at .2 has a ShortReply fault on its service port and a Garbage fault on its JSON port.
 * Each test starts the farm through StartFarm with a prefix of its own. It then checks that the
 * status exchange yields a status envelope with a DEVS array, that service commands and identity
 * reads return the configured texts, and that the faulty miner's replies are rejected.
 */
#include <string>

#include <gtest/gtest.h>

#include "minersim/Farm.h"
#include "net/ApiClient.h"
#include "net/ApiJson.h"
#include "net/ServiceExchange.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Ports of their own, so a farm another suite or a demo runs on the standard ports of
// the loopback interface cannot collide with this one.
constexpr uint16_t kJsonPort = 40291;
constexpr uint16_t kServicePortHere = 43501;

struct MinerSimFixture : ::testing::Test {
    testsupport::RecordingLogSink log;
    testsupport::ScriptedPrompt prompt;
    // The context is built with kServicePortHere, the same port StartFarm gives the farm's service
    // side, so service exchanges reach the farm.
    NetContext context{log, prompt, kServicePortHere};
    std::unique_ptr<minersim::Farm> farm;

    // Each test its own prefix: ctest runs the tests of one fixture side by side.
    void StartFarm(const std::string &prefix)
    {
        minersim::FarmConfig config;
        config.jsonPort = kJsonPort;
        config.servicePort = kServicePortHere;
        config.reportPort = 0;
        minersim::MinerSpec good;
        good.address = prefix + ".1";
        good.name = "rack1-07";
        good.mac = "A1B2C3D4E5F6";
        good.errorText = "fan 2 stalled";
        minersim::MinerSpec faulty;
        faulty.address = prefix + ".2";
        faulty.serviceFault = minersim::Fault::ShortReply;
        faulty.jsonFault = minersim::Fault::Garbage;
        config.miners = {good, faulty};
        // The fixture owns the farm, so it stays up for the rest of the test and goes away with
        // the fixture.
        farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(farm->Start(&error)) << error;
    }
};

TEST_F(MinerSimFixture, StatusExchangeParsesDevs)
{
    StartFarm("127.88.6");
    ApiReplyBuffer buffer;
    ApiExchangeResult result =
        ApiStatusExchange(context, "127.88.6.1", kJsonPort, ConnectTimeout::FromMilliseconds(500), "devs", "",
                          buffer, {kApiTimeoutMs, 5000ms});
    ASSERT_TRUE(result.Ok());
    Json::Value root;
    ASSERT_TRUE(ParseApiReply(buffer.Text(), root)) << buffer.Text();
    EXPECT_TRUE(HasStatusEnvelope(root));
    EXPECT_TRUE(JsonMember(root, "DEVS").isArray());

    ApiExchangeResult garbage =
        ApiStatusExchange(context, "127.88.6.2", kJsonPort, ConnectTimeout::FromMilliseconds(500), "devs", "",
                          buffer, {kApiTimeoutMs, 5000ms});
    // The faulty miner may fail the exchange, the parse or the envelope check, and the test
    // accepts any of the three; only a full success with a status envelope counts against it.
    EXPECT_FALSE(garbage.Ok() && ParseApiReply(buffer.Text(), root) && HasStatusEnvelope(root));
}

TEST_F(MinerSimFixture, ServiceCommandsAndIdentity)
{
    StartFarm("127.88.9");
    EXPECT_EQ(RunDeviceCommand(context, "127.88.9.1", "cat /root/error.txt"), "fan 2 stalled");

    ServiceExchangeResult identity = ReadDeviceIdentity(context, "127.88.9.1", 500);
    ASSERT_TRUE(identity.Replied());
    DeviceIdentity id = ParseDeviceIdentity(identity.reply);
    EXPECT_EQ(id.name, "rack1-07");
    EXPECT_EQ(id.mac.empty(), false);
    // The version field must come back without a newline.
    EXPECT_EQ(id.version.find('\n'), std::string::npos);

    // The ShortReply fault leaves the identity reply incomplete, so Replied() is false even though
    // something arrived.
    EXPECT_FALSE(ReadDeviceIdentity(context, "127.88.9.2", 500).Replied()); // 1071 bytes
}

} // namespace
