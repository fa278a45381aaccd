// A simulated miner answers every request byte for byte as a miner does; checked with raw
// loopback clients of the tests' own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RawClient.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"

using namespace rawclient;

namespace {

Json::Value ParseReply(const std::string& reply)
{
    std::string text = reply.substr(0, reply.find('\0'));
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    return root;
}

class MinerFarm : public ::testing::Test {
protected:
    // Each test gets its own /24 under 127.77 so suites can run side by side.
    void StartFarm(const std::string& first, int count, const std::string& model = "QR-A3",
                   std::function<void(minersim::FarmConfig&)> tweak = {})
    {
        m_report = BindUdp("127.77.0.1", 0);
        ASSERT_GE(m_report, 0);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(m_report, reinterpret_cast<sockaddr*>(&sa), &len);
        minersim::FarmConfig config;
        std::string error;
        ASSERT_TRUE(minersim::MakeFarmConfig(count, first, model, 0, config, &error)) << error;
        config.reportAddress = "127.77.0.1";
        config.reportPort = ntohs(sa.sin_port);
        config.restartSilenceMs = 300;
        config.rebootSilenceMs = 300;
        config.reportDelayMs = 20;
        config.slowReplyMs = 300;
        if (tweak)
            tweak(config);
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(2)));
    }
    void TearDown() override
    {
        m_farm.reset();
        if (m_report >= 0)
            ::close(m_report);
    }
    std::unique_ptr<minersim::Farm> m_farm;
    int m_report = -1;
};

TEST_F(MinerFarm, JsonRepliesEndWithNulAndTheMinerCloses)
{
    StartFarm("127.77.1.1", 1);
    for (const char* command : {"devs", "summary", "pgawarnstatus", "pools", "nonsense"}) {
        std::string reply = Exchange("127.77.1.1", 4029, JsonRequest(command));
        ASSERT_FALSE(reply.empty()) << command;
        EXPECT_EQ(reply.back(), '\0') << command;
        EXPECT_EQ(reply.find('\0'), reply.size() - 1) << command;   // exactly one NUL, at the end
        Json::Value root = ParseReply(reply);
        ASSERT_TRUE(root["STATUS"].isArray()) << command;
        EXPECT_TRUE(root["STATUS"][0]["Description"].isString()) << command;
    }
    auto events = m_farm->EventsFor("127.77.1.1");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].command, "devs");
    EXPECT_EQ(events[0].port, 4029);
    // The head is the request as sent: {"parameter": ...
    EXPECT_EQ(events[0].headHex.substr(0, 8), "7b227061");
}

// Every member the tool reads, with the JSON type it must have.
TEST_F(MinerFarm, StatusMembersHaveTheirJsonTypes)
{
    StartFarm("127.77.2.1", 1);
    Json::Value devs = ParseReply(Exchange("127.77.2.1", 4029, JsonRequest("devs")));
    ASSERT_TRUE(devs["DEVS"].isArray());
    ASSERT_EQ(devs["DEVS"].size(), 3u);   // QR-A3 has three boards
    struct Member {
        const char* name;
        Json::ValueType type;
    };
    const Member boardMembers[] = {
        {"PGA", Json::intValue},          {"Name", Json::stringValue},
        {"Asics", Json::intValue},        {"MHS av", Json::realValue},
        {"PLL", Json::intValue},          {"Recieved", Json::intValue},
        {"Accepted", Json::intValue},     {"Rejected", Json::intValue},
        {"Hardware Errors", Json::intValue}, {"Chain SN", Json::stringValue},
        {"Power Type", Json::stringValue}, {"badchips", Json::stringValue},
    };
    for (const Json::Value& board : devs["DEVS"])
        for (const Member& m : boardMembers)
            EXPECT_EQ(board[m.name].type(), m.type) << m.name;
    EXPECT_EQ(devs["DEVS"][0]["Name"].asString(), "QR-A3");
    std::string sn = devs["DEVS"][0]["Chain SN"].asString();
    ASSERT_GE(sn.size(), 15u);
    EXPECT_TRUE(sn[10] >= '1' && sn[10] <= '9') << sn;

    Json::Value summary = ParseReply(Exchange("127.77.2.1", 4029, JsonRequest("summary")));
    ASSERT_TRUE(summary["SUMMARY"].isArray());
    const Json::Value& s = summary["SUMMARY"][0];
    const Member summaryMembers[] = {
        {"Elapsed", Json::intValue},      {"Hash Method", Json::stringValue},
        {"Temp1", Json::realValue},       {"Temp2", Json::realValue},
        {"Temp3", Json::realValue},       {"Temp4", Json::realValue},
        {"Power Type", Json::stringValue}, {"macaddress", Json::stringValue},
        {"devname", Json::stringValue},   {"VOLTAGE", Json::intValue},
        {"VOLTAGESET", Json::intValue},   {"PWM", Json::intValue},
        {"PWM1", Json::intValue},         {"PWM2", Json::intValue},
        {"PWM3", Json::intValue},
    };
    for (const Member& m : summaryMembers)
        EXPECT_EQ(s[m.name].type(), m.type) << m.name;

    Json::Value warn = ParseReply(Exchange("127.77.2.1", 4029, JsonRequest("pgawarnstatus")));
    ASSERT_TRUE(warn["WARN"].isArray());
    EXPECT_EQ(warn["WARN"][warn["WARN"].size() - 1]["powerconsumption"].type(), Json::intValue);
}

TEST_F(MinerFarm, HashRateIsNearTheModelsNominalRate)
{
    StartFarm("127.77.3.1", 1);
    Json::Value devs = ParseReply(Exchange("127.77.3.1", 4029, JsonRequest("devs")));
    double mhs = 0;
    for (const Json::Value& board : devs["DEVS"])
        mhs += board["MHS av"].asDouble();
    EXPECT_GT(mhs / 1000, 63000.0);   // the tool's default QR-A3 floor
    EXPECT_LT(mhs / 1000, 80000.0);
}

TEST_F(MinerFarm, IdentityReplyLayout)
{
    StartFarm("127.77.4.1", 1, "QR-A3", [](minersim::FarmConfig& c) {
        c.miners[0].name = "rack1-07";
        c.miners[0].version = "V3.1.4";
    });
    std::string request = ServiceRequest(9);
    ASSERT_EQ(request.size(), 1044u);
    std::string reply = Exchange("127.77.4.1", 4350, request);
    ASSERT_EQ(reply.size(), 1072u);
    EXPECT_EQ(reply.substr(8, 3), "200");
    EXPECT_EQ(Text(reply, 48), "rack1-07");
    EXPECT_EQ(Text(reply, 148).size(), 12u);
    EXPECT_EQ(Text(reply, 180), "V3.1.4\n");
    long seconds = std::stol(Text(reply, 212));
    EXPECT_GT(seconds, 0);
    auto events = m_farm->EventsFor("127.77.4.1");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].command, "code 9");
    EXPECT_EQ(events[0].port, 4350);
    EXPECT_EQ(events[0].headHex.substr(0, 40), "000000010000040c000000000000000900000000");
}

TEST_F(MinerFarm, ShellCommandsAnswerFromTheirTable)
{
    StartFarm("127.77.5.1", 2, "QR-A3", [](minersim::FarmConfig& c) {
        c.miners[1].errorText = "No chips found on chain 0";
    });
    std::string ls = Exchange("127.77.5.1", 4350, ServiceRequest(4, "ls"));
    ASSERT_EQ(ls.size(), 1072u);
    EXPECT_EQ(ls.substr(8, 3), "200");
    EXPECT_NE(Text(ls, 48).find("root"), std::string::npos);

    std::string missing = Exchange("127.77.5.1", 4350, ServiceRequest(4, "cat /root/error.txt"));
    EXPECT_EQ(Text(missing, 48).substr(0, 4), "cat:");
    std::string present = Exchange("127.77.5.2", 4350, ServiceRequest(4, "cat /root/error.txt"));
    EXPECT_EQ(Text(present, 48), "No chips found on chain 0");

    auto events = m_farm->EventsFor("127.77.5.1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].command, "code 4");
    EXPECT_EQ(events[0].parameter, "ls");
}

} // namespace
