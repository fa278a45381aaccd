// A simulated miner answers every request byte for byte as a miner does; checked with raw
// loopback clients of the tests' own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <poll.h>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "RawClient.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"

using namespace rawclient;

namespace {

// Parses the text before the first NUL and ignores parse errors. A reply that is not JSON
// therefore yields a value whose members read as null, as the garbage fault check expects.
Json::Value ParseReply(const std::string &reply)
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
    void StartFarm(const std::string &first, int count, const std::string &model = "QR-A3",
                   std::function<void(minersim::FarmConfig &)> tweak = {})
    {
        // The farm's reports go to this UDP socket on a port the system picks; getsockname reads
        // that port back for reportPort.
        m_report = BindUdp("127.77.0.1", 0);
        ASSERT_GE(m_report, 0);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(m_report, reinterpret_cast<sockaddr *>(&sa), &len);
        minersim::FarmConfig config;
        std::string error;
        // Builds count miners of the model at consecutive addresses starting from first. The short
        // silences and delays below keep the restart and slow-reply tests within seconds.
        ASSERT_TRUE(minersim::MakeFarmConfig(count, first, model, 0, config, &error)) << error;
        config.reportAddress = "127.77.0.1";
        config.reportPort = ntohs(sa.sin_port);
        config.restartSilenceMs = 300;
        config.rebootSilenceMs = 300;
        config.reportDelayMs = 20;
        config.slowReplyMs = 300;
        // The tweak runs last, so its settings override the defaults above.
        if (tweak)
            tweak(config);
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        // Tests exchange only after every port listens.
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(2)));
    }
    void TearDown() override
    {
        // The farm is stopped before the socket that takes its reports is closed.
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
    // An unknown command still gets a STATUS reply ending in a single NUL.
    for (const char *command : {"devs", "summary", "pgawarnstatus", "pools", "nonsense"}) {
        std::string reply = Exchange("127.77.1.1", 4029, JsonRequest(command));
        ASSERT_FALSE(reply.empty()) << command;
        EXPECT_EQ(reply.back(), '\0') << command;
        EXPECT_EQ(reply.find('\0'), reply.size() - 1) << command; // exactly one NUL, at the end
        Json::Value root = ParseReply(reply);
        ASSERT_TRUE(root["STATUS"].isArray()) << command;
        EXPECT_TRUE(root["STATUS"][0]["Description"].isString()) << command;
    }
    // Each exchange is recorded as one event, in order, with its command, port and the hex of the
    // request head.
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
    ASSERT_EQ(devs["DEVS"].size(), 3u); // QR-A3 has three boards
    struct Member {
        const char *name;
        Json::ValueType type;
    };
    const Member boardMembers[] = {
        {"PGA", Json::intValue},
        {"Name", Json::stringValue},
        {"Asics", Json::intValue},
        {"MHS av", Json::realValue},
        {"PLL", Json::intValue},
        {"Recieved", Json::intValue},
        {"Accepted", Json::intValue},
        {"Rejected", Json::intValue},
        {"Hardware Errors", Json::intValue},
        {"Chain SN", Json::stringValue},
        {"Power Type", Json::stringValue},
        {"badchips", Json::stringValue},
    };
    // Each board must carry each member with exactly that JSON type; for example, an int where a
    // real is expected fails.
    for (const Json::Value &board : devs["DEVS"])
        for (const Member &m : boardMembers)
            EXPECT_EQ(board[m.name].type(), m.type) << m.name;
    EXPECT_EQ(devs["DEVS"][0]["Name"].asString(), "QR-A3");
    // The chain serial must have at least 15 characters, with a digit from 1 to 9 at index 10.
    std::string sn = devs["DEVS"][0]["Chain SN"].asString();
    ASSERT_GE(sn.size(), 15u);
    EXPECT_TRUE(sn[10] >= '1' && sn[10] <= '9') << sn;

    Json::Value summary = ParseReply(Exchange("127.77.2.1", 4029, JsonRequest("summary")));
    ASSERT_TRUE(summary["SUMMARY"].isArray());
    const Json::Value &s = summary["SUMMARY"][0];
    const Member summaryMembers[] = {
        {"Elapsed", Json::intValue},       {"Hash Method", Json::stringValue}, {"Temp1", Json::realValue},
        {"Temp2", Json::realValue},        {"Temp3", Json::realValue},         {"Temp4", Json::realValue},
        {"Power Type", Json::stringValue}, {"macaddress", Json::stringValue},  {"devname", Json::stringValue},
        {"VOLTAGE", Json::intValue},       {"VOLTAGESET", Json::intValue},     {"PWM", Json::intValue},
        {"PWM1", Json::intValue},          {"PWM2", Json::intValue},           {"PWM3", Json::intValue},
    };
    for (const Member &m : summaryMembers)
        EXPECT_EQ(s[m.name].type(), m.type) << m.name;

    Json::Value warn = ParseReply(Exchange("127.77.2.1", 4029, JsonRequest("pgawarnstatus")));
    ASSERT_TRUE(warn["WARN"].isArray());
    // Only the last WARN entry is checked for powerconsumption.
    EXPECT_EQ(warn["WARN"][warn["WARN"].size() - 1]["powerconsumption"].type(), Json::intValue);
}

TEST_F(MinerFarm, HashRateIsNearTheModelsNominalRate)
{
    StartFarm("127.77.3.1", 1);
    Json::Value devs = ParseReply(Exchange("127.77.3.1", 4029, JsonRequest("devs")));
    double mhs = 0;
    // Sums MHS av over all boards; dividing by 1000 gives the total in the units of the bounds
    // below.
    for (const Json::Value &board : devs["DEVS"])
        mhs += board["MHS av"].asDouble();
    EXPECT_GT(mhs / 1000, 63000.0); // the tool's default QR-A3 floor
    EXPECT_LT(mhs / 1000, 80000.0);
}

TEST_F(MinerFarm, IdentityReplyLayout)
{
    // The only miner gets a known name and version, so the reply fields can be compared with fixed
    // text.
    StartFarm("127.77.4.1", 1, "QR-A3", [](minersim::FarmConfig &c) {
        c.miners[0].name = "rack1-07";
        c.miners[0].version = "V3.1.4";
    });
    std::string request = ServiceRequest(9);
    // Service requests are 1044 bytes and replies 1072, the sizes the other service tests rely on.
    ASSERT_EQ(request.size(), 1044u);
    std::string reply = Exchange("127.77.4.1", 4350, request);
    ASSERT_EQ(reply.size(), 1072u);
    // Status is three ASCII digits at 8. The fields follow at fixed offsets: name at 48,
    // 12-character MAC at 148, version with its trailing newline at 180, and uptime in seconds at
    // 212.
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
    // Only the second miner has an error file, so the same command fails on the first and returns
    // the text on the second.
    StartFarm("127.77.5.1", 2, "QR-A3",
              [](minersim::FarmConfig &c) { c.miners[1].errorText = "No chips found on chain 0"; });
    std::string ls = Exchange("127.77.5.1", 4350, ServiceRequest(4, "ls"));
    ASSERT_EQ(ls.size(), 1072u);
    EXPECT_EQ(ls.substr(8, 3), "200");
    EXPECT_NE(Text(ls, 48).find("root"), std::string::npos);

    std::string missing = Exchange("127.77.5.1", 4350, ServiceRequest(4, "cat /root/error.txt"));
    // A missing file is answered with cat's own error text.
    EXPECT_EQ(Text(missing, 48).substr(0, 4), "cat:");
    std::string present = Exchange("127.77.5.2", 4350, ServiceRequest(4, "cat /root/error.txt"));
    EXPECT_EQ(Text(present, 48), "No chips found on chain 0");

    auto events = m_farm->EventsFor("127.77.5.1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].command, "code 4");
    EXPECT_EQ(events[0].parameter, "ls");
}

TEST_F(MinerFarm, LogDownloadIsSendFileHeadThenExactlyTheAnnouncedBytes)
{
    StartFarm("127.77.6.1", 1);
    std::string reply = Exchange("127.77.6.1", 4350, ServiceRequest(12, ""));
    // The head carries SENDFILE at 8 and the byte count at 44, and exactly that many bytes follow
    // the 1072-byte head.
    ASSERT_GE(reply.size(), 1072u);
    EXPECT_EQ(reply.substr(8, 8), "SENDFILE");
    uint32_t length = Le32(reply, 44);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(reply.size(), 1072u + length);
}

// Lowercase hex MD5 through EVP_Digest. n is set to the digest size, 16 for MD5, which gives 32
// characters, high nibble first.
std::string Md5Hex(const std::string &bytes)
{
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

TEST_F(MinerFarm, FirmwareUpdateTakesTheBytesOnTheTransferPortAndAnswersTheVerdict)
{
    // A version line followed by 100000 filler bytes; its digest is listed in the firmware table
    // with the version it installs.
    std::string package = "minersim-firmware V9.9.9\n" + std::string(100000, 'p');
    std::string md5 = Md5Hex(package);
    StartFarm("127.77.7.1", 2, "QR-A3", [&](minersim::FarmConfig &c) {
        c.firmware.push_back({md5, "V9.9.9"});
        // The second miner refuses updates with status 221.
        c.miners[1].serviceFault = minersim::Fault::Status221;
    });
    // Refused tool version: "221" at once, and no transfer port.
    std::string refused = Exchange("127.77.7.2", 4350, UpdateRequest(package.size(), 1, 0, 1, 14));
    ASSERT_EQ(refused.size(), 1072u);
    EXPECT_EQ(refused.substr(8, 3), "221");

    int service = Connect("127.77.7.1", 4350);
    ASSERT_GE(service, 0);
    ASSERT_TRUE(SendAll(service, UpdateRequest(package.size(), 1, 0, 1, 14)));
    int transfer = -1;
    // The transfer port opens only after the update request, so Connect is retried until it
    // succeeds.
    ASSERT_TRUE(testsupport::WaitFor([&] { return (transfer = Connect("127.77.7.1", 2425)) >= 0; }));
    // Two writes, 65536 bytes and then the rest, so the package does not arrive as a single write.
    ASSERT_TRUE(SendAll(transfer, package.substr(0, 65536)));
    ASSERT_TRUE(SendAll(transfer, package.substr(65536)));
    // The verdict comes back on the service connection, not on the transfer connection; the read
    // waits up to 3000.
    std::string verdict = ReadAll(service, 3000);
    ::close(transfer);
    ::close(service);
    ASSERT_EQ(verdict.size(), 1072u);
    EXPECT_EQ(verdict.substr(8, 3), "200");
    EXPECT_EQ(m_farm->View("127.77.7.1")->version, "V9.9.9");
    // The miner reports the finished update: type 6, sub-code 4, success.
    std::string report = ReceiveDatagram(m_report);
    ASSERT_GE(report.size(), 52u);
    EXPECT_EQ(Le32(report, 0), 0xF05A5A41u);
    EXPECT_EQ(Le32(report, 4), 6u);
    EXPECT_EQ(Le16(report, 46), 4u);
    EXPECT_EQ(Le32(report, 48), 1u);
    // The report's MAC text at 8 must match the updated miner's MAC.
    EXPECT_EQ(Text(report, 8), m_farm->View("127.77.7.1")->mac);
    auto events = m_farm->EventsFor("127.77.7.1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].command, "code 6");
    // The parameter is the package size followed by the four version numbers passed to
    // UpdateRequest, joined with dots.
    EXPECT_EQ(events[0].parameter, std::to_string(package.size()) + " 1.0.1.14");
    // The transfer port closes again once the update is over.
    EXPECT_LT(Connect("127.77.7.1", 2425), 0);
}

TEST_F(MinerFarm, FirmwareWithAnUnknownDigestOrCutShortFails)
{
    // The one listed digest is not the 5000-byte package's, so even a full transfer ends with a
    // non-200 verdict.
    StartFarm("127.77.8.1", 2, "QR-A3", [](minersim::FarmConfig &c) { c.firmware.push_back({"00", "V1"}); });
    std::string package(5000, 'x');
    int service = Connect("127.77.8.1", 4350);
    ASSERT_TRUE(SendAll(service, UpdateRequest(package.size(), 1, 0, 1, 14)));
    int transfer = -1;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (transfer = Connect("127.77.8.1", 2425)) >= 0; }));
    SendAll(transfer, package);
    std::string verdict = ReadAll(service, 3000);
    ::close(transfer);
    ::close(service);
    ASSERT_EQ(verdict.size(), 1072u);
    EXPECT_NE(verdict.substr(8, 3), "200");

    // A tool that vanishes mid-transfer: the miner says "failed" and keeps running.
    service = Connect("127.77.8.2", 4350);
    ASSERT_TRUE(SendAll(service, UpdateRequest(package.size(), 1, 0, 1, 14)));
    ASSERT_TRUE(testsupport::WaitFor([&] { return (transfer = Connect("127.77.8.2", 2425)) >= 0; }));
    // Only 100 of the 5000 announced bytes are sent before the transfer connection closes.
    SendAll(transfer, package.substr(0, 100));
    ::close(transfer);
    verdict = ReadAll(service, 3000);
    ::close(service);
    ASSERT_EQ(verdict.size(), 1072u);
    EXPECT_NE(verdict.substr(8, 3), "200");
    // The same miner still answers an identity request afterwards.
    EXPECT_EQ(Exchange("127.77.8.2", 4350, ServiceRequest(9)).size(), 1072u);
}

TEST_F(MinerFarm, PoolTextIsKeptAndReportedWithSubCode7)
{
    StartFarm("127.77.9.1", 1);
    // Four pool entries, the first filled in and the rest empty; the miner keeps this text exactly
    // as sent.
    std::string pools =
        "{\"pools\":[{\"url\":\"stratum+tcp://p.example:3333\",\"user\":\"w.127x77x9x1\","
        "\"pass\":\"x\"},{\"url\":\"\",\"user\":\"\",\"pass\":\"\"},{\"url\":\"\",\"user\":\"\","
        "\"pass\":\"\"},{\"url\":\"\",\"user\":\"\",\"pass\":\"\"}]}";
    std::string reply = Exchange("127.77.9.1", 4350, ServiceRequest(7, pools));
    ASSERT_EQ(reply.size(), 1072u);
    EXPECT_EQ(reply.substr(8, 3), "200");
    EXPECT_EQ(m_farm->View("127.77.9.1")->poolText, pools);
    // Storing pools is reported by UDP with sub-code 7 and result 1.
    std::string report = ReceiveDatagram(m_report);
    ASSERT_GE(report.size(), 52u);
    EXPECT_EQ(Le32(report, 0), 0xF05A5A41u);
    EXPECT_EQ(Le32(report, 4), 6u);
    EXPECT_EQ(Le16(report, 46), 7u);
    EXPECT_EQ(Le32(report, 48), 1u);
    // The JSON pools command lists the first entry with priority 0.
    Json::Value listed = ParseReply(Exchange("127.77.9.1", 4029, JsonRequest("pools")));
    ASSERT_TRUE(listed["POOLS"].isArray());
    EXPECT_EQ(listed["POOLS"][0]["User"].asString(), "w.127x77x9x1");
    EXPECT_EQ(listed["POOLS"][0]["URL"].asString(), "stratum+tcp://p.example:3333");
    EXPECT_EQ(listed["POOLS"][0]["Priority"].asInt(), 0);
}

TEST_F(MinerFarm, AnnouncesItselfAndTakesANameFromAType5Datagram)
{
    StartFarm("127.77.10.1", 2, "QR-A3", [](minersim::FarmConfig &c) {
        // Device datagrams go to the farm's own address and port, which SendDatagram targets
        // below.
        c.datagramAddress = "127.77.10.250";
        c.datagramPort = 6667;
    });
    ASSERT_TRUE(m_farm->Announce("127.77.10.2"));
    // The announcement is 256 bytes long: code 1, address at 8, MAC at 104, announced length 256
    // at 148 and a non-empty text at 220.
    std::string hello = ReceiveDatagram(m_report);
    ASSERT_EQ(hello.size(), 256u);
    EXPECT_EQ(Le32(hello, 0), 0xF05A5A41u);
    EXPECT_EQ(Le32(hello, 4), 1u);
    EXPECT_EQ(Text(hello, 8), "127.77.10.2");
    std::string mac = m_farm->View("127.77.10.2")->mac;
    EXPECT_EQ(Text(hello, 104), mac);
    EXPECT_EQ(Le32(hello, 148), 256u);
    EXPECT_FALSE(Text(hello, 220).empty());

    // The tool's set-name datagram, built from the table: MAC at 8, name length + 48 at 40,
    // 2 at 44, 20 at 46, the name at 48, sent with the announced length.
    std::string name = "qr-a3x00007";
    std::string d(256, '\0');
    // The magic word is written byte by byte, low byte first, so Le32 reads it as the value
    // checked above.
    d[0] = 0x41;
    d[1] = 0x5A;
    d[2] = 0x5A;
    d[3] = char(0xF0);
    d[4] = 5;
    d.replace(8, mac.size(), mac);
    // For this 11-character name the byte at 40 is 59; the word's other bytes stay zero.
    d[40] = char(name.size() + 48);
    d[44] = 2;
    d[46] = 20;
    d.replace(48, name.size(), name);
    ASSERT_TRUE(SendDatagram("127.77.10.250", 6667, d));
    // The miner confirms with a report: sub-code 20, result 1 and the new name at 52.
    std::string report = ReceiveDatagram(m_report);
    ASSERT_GE(report.size(), 64u);
    EXPECT_EQ(Le32(report, 4), 6u);
    EXPECT_EQ(Text(report, 8), mac);
    EXPECT_EQ(Le16(report, 46), 20u);
    EXPECT_EQ(Le32(report, 48), 1u);
    EXPECT_EQ(Text(report, 52), name);
    EXPECT_EQ(m_farm->View("127.77.10.2")->name, name);
    // The datagram names only the miner with that MAC; the other keeps an empty name.
    EXPECT_EQ(m_farm->View("127.77.10.1")->name, "");
    Json::Value summary = ParseReply(Exchange("127.77.10.2", 4029, JsonRequest("summary")));
    EXPECT_EQ(summary["SUMMARY"][0]["devname"].asString(), name);
}

TEST_F(MinerFarm, WrongMagicDatagram)
{
    StartFarm("127.77.11.1", 1);
    // With this switch on, the announcement keeps its size and code but carries a different magic
    // word.
    ASSERT_TRUE(m_farm->SetWrongMagic("127.77.11.1", true));
    ASSERT_TRUE(m_farm->Announce("127.77.11.1"));
    std::string hello = ReceiveDatagram(m_report);
    ASSERT_EQ(hello.size(), 256u);
    EXPECT_NE(Le32(hello, 0), 0xF05A5A41u);
    EXPECT_EQ(Le32(hello, 4), 1u);
}

TEST_F(MinerFarm, FaultModesPerPort)
{
    StartFarm("127.77.12.1", 1);
    const std::string a = "127.77.12.1";
    using minersim::Fault;
    using minersim::Port;
    // Each fault applies to one port of one miner and replaces the one set before it.
    m_farm->SetFault(a, Port::Json, Fault::Refuse);
    EXPECT_LT(Connect(a, 4029), 0);
    m_farm->SetFault(a, Port::Json, Fault::Silent);
    // Silent accepts but never answers, so a read limited to 300 ends empty; Close drops the
    // connection without a reply.
    EXPECT_TRUE(Exchange(a, 4029, JsonRequest("devs"), 300).empty());
    m_farm->SetFault(a, Port::Json, Fault::Close);
    EXPECT_TRUE(Exchange(a, 4029, JsonRequest("devs"), 1000).empty());
    m_farm->SetFault(a, Port::Json, Fault::Garbage);
    std::string garbage = Exchange(a, 4029, JsonRequest("devs"));
    EXPECT_FALSE(garbage.empty());
    // Garbage is non-empty but is not a JSON status reply.
    EXPECT_TRUE(ParseReply(garbage)["STATUS"].isNull());
    m_farm->SetFault(a, Port::Json, Fault::Split);
    int fd = Connect(a, 4029);
    ASSERT_TRUE(SendAll(fd, JsonRequest("devs")));
    // A read limited to 10 catches only the first piece; a longer read gets the rest, and the two
    // together parse.
    std::string first = ReadAll(fd, 10); // only the first piece has come yet
    std::string rest = ReadAll(fd, 2000);
    ::close(fd);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(rest.empty());
    EXPECT_TRUE(ParseReply(first + rest)["DEVS"].isArray());
    m_farm->SetFault(a, Port::Json, Fault::Huge);
    std::string huge = Exchange(a, 4029, JsonRequest("devs"), 3000);
    // Huge sends more than 1 MiB and still ends with the NUL.
    EXPECT_GT(huge.size(), 1048576u);
    EXPECT_EQ(huge.back(), '\0');
    m_farm->SetFault(a, Port::Json, Fault::Slow);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exchange(a, 4029, JsonRequest("devs")).empty());
    // Slow holds the reply for slowReplyMs, 300 here; the 250 bound leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));

    m_farm->SetFault(a, Port::Service, Fault::ShortReply);
    // One byte short of the 1072-byte reply.
    EXPECT_EQ(Exchange(a, 4350, ServiceRequest(9)).size(), 1071u);
    m_farm->SetFault(a, Port::Service, Fault::Status201);
    std::string s201 = Exchange(a, 4350, ServiceRequest(5));
    ASSERT_EQ(s201.size(), 1072u);
    EXPECT_EQ(s201.substr(8, 3), "201");
    m_farm->SetFault(a, Port::Service, Fault::Refuse);
    EXPECT_LT(Connect(a, 4350), 0);
    // None restores normal answers on the service port.
    m_farm->SetFault(a, Port::Service, Fault::None);
    EXPECT_EQ(Exchange(a, 4350, ServiceRequest(9)).substr(8, 3), "200");
}

TEST_F(MinerFarm, BadRequestsAreLoggedAndClosedWithoutHarm)
{
    StartFarm("127.77.13.1", 1);
    const std::string a = "127.77.13.1";
    // Too short: the miner waits, the client gives up, the miner closes.
    int fd = Connect(a, 4350);
    // 100 bytes of 0x01, far short of a 1044-byte request; shutting the write side tells the miner
    // no more bytes will come.
    SendAll(fd, std::string(100, '\1'));
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ReadAll(fd, 1000).empty());
    ::close(fd);
    // A bad head and an unknown code: closed without a reply.
    std::string bad = ServiceRequest(9);
    // Changing byte 3 gives the request a bad head.
    bad[3] = 2;
    EXPECT_TRUE(Exchange(a, 4350, bad, 1000).empty());
    EXPECT_TRUE(Exchange(a, 4350, ServiceRequest(77), 1000).empty());
    EXPECT_EQ(Exchange(a, 4350, ServiceRequest(9)).size(), 1072u);
    auto events = m_farm->EventsFor(a);
    // Events in order: the short request, then the bad head, then the unknown code.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].command, "invalid");
    EXPECT_EQ(events[0].parameter, "request of 100 bytes");
    EXPECT_EQ(events[2].parameter, "unknown code");
}

// Counts this process's open descriptors. The directory iterator's own descriptor is included in
// every call, so differences between calls still measure what the farm holds.
size_t OpenDescriptorCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(MinerFarm, AFailedStartClosesItsDescriptorsAndAStoppedFarmStartsAgain)
{
    // Someone else holds the second miner's JSON port, so the farm cannot listen there.
    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    // An earlier run's exchange may have left the port in TIME_WAIT.
    int one = 1;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(4029);
    inet_pton(AF_INET, "127.77.30.2", &sa.sin_addr);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    minersim::FarmConfig config;
    std::string error;
    ASSERT_TRUE(minersim::MakeFarmConfig(2, "127.77.30.1", "QR-A3", 0, config, &error)) << error;
    config.reportPort = 0;
    // Counted while the blocker is open, so once it closes the expected count is one less.
    const size_t before = OpenDescriptorCount();
    {
        minersim::Farm farm(config);
        // Start fails at the second miner's JSON port and must close every descriptor it had
        // opened up to then.
        EXPECT_FALSE(farm.Start(&error));
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    ::close(blocker);

    minersim::Farm farm(config);
    ASSERT_TRUE(farm.Start(&error)) << error;
    farm.Stop();
    // Stop releases every descriptor the farm held; only the blocker's has gone since the first
    // count.
    EXPECT_EQ(OpenDescriptorCount(), before - 1);
    // The same Farm object can start again after Stop and answer requests.
    ASSERT_TRUE(farm.Start(&error)) << error;
    EXPECT_EQ(Exchange("127.77.30.2", 4029, JsonRequest("summary")).back(), '\0');
}

TEST_F(MinerFarm, PllSetAfterSummaryOnTheSameConnectionIsHeard)
{
    StartFarm("127.77.14.1", 1);
    const std::string a = "127.77.14.1";
    int fd = Connect(a, 4029);
    ASSERT_TRUE(SendAll(fd, JsonRequest("summary")));
    std::string reply = ReadAll(fd);
    EXPECT_EQ(reply.back(), '\0');
    // A second request on the same connection after a full reply. The connection closes at once,
    // and the miner must still record it.
    SendAll(fd, JsonRequest("pgaGlobalPllset", "30"));
    ::close(fd);
    EXPECT_TRUE(m_farm->WaitForEvent(
        [&](const minersim::Event &e) {
            return e.miner == a && e.command == "pgaGlobalPllset" && e.parameter == "30";
        },
        std::chrono::seconds(2)));
}

TEST_F(MinerFarm, RestartSilencesTheMiningProgramAndElapsedStartsAgain)
{
    StartFarm("127.77.15.1", 1);
    const std::string a = "127.77.15.1";
    // Miners start with more than an hour of elapsed time.
    EXPECT_GT(m_farm->View(a)->elapsedSeconds, 3600);
    int fd = Connect(a, 4350);
    ASSERT_TRUE(SendAll(fd, ServiceRequest(10)));
    ::close(fd);
    // Code 10 restarts the mining program: the JSON port refuses connections during
    // restartSilenceMs, 300 here, and then answers again.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Connect(a, 4029) < 0; }, std::chrono::seconds(2)));
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Exchange(a, 4029, JsonRequest("summary")).empty(); },
                                     std::chrono::seconds(3)));
    Json::Value summary = ParseReply(Exchange(a, 4029, JsonRequest("summary")));
    // Elapsed starts again near zero after the restart.
    EXPECT_LT(summary["SUMMARY"][0]["Elapsed"].asInt(), 60);
    EXPECT_EQ(m_farm->View(a)->restarts, 1);
}

TEST_F(MinerFarm, OperationCommandsChangeTheMiner)
{
    StartFarm("127.77.16.1", 1);
    const std::string a = "127.77.16.1";
    // 60,70 sets the safe low and high values; the quoted argument of the snupdate command becomes
    // the serial.
    Exchange(a, 4029, JsonRequest("pgasetwarnsafe", "60,70"));
    Exchange(a, 4029, JsonRequest("pgasetvoltage", "90"));
    Exchange(a, 4350, ServiceRequest(4, "/usr/local/sbin/snupdate.sh \"QR2406000123\""));
    auto v = m_farm->View(a);
    EXPECT_EQ(v->safeLow, 60);
    EXPECT_EQ(v->safeHigh, 70);
    EXPECT_EQ(v->voltageSet, "90");
    EXPECT_EQ(v->serial, "QR2406000123");
    Json::Value summary = ParseReply(Exchange(a, 4029, JsonRequest("summary")));
    EXPECT_EQ(summary["SUMMARY"][0]["VOLTAGESET"].asInt(), 90);
}

TEST_F(MinerFarm, ControlLinesChangeARunningFarm)
{
    StartFarm("127.77.17.1", 1);
    const std::string a = "127.77.17.1";
    // Control lines answer ok, or a text containing error; offline closes both ports.
    EXPECT_EQ(m_farm->Control("offline " + a), "ok");
    EXPECT_LT(Connect(a, 4029), 0);
    EXPECT_LT(Connect(a, 4350), 0);
    EXPECT_EQ(m_farm->Control("online " + a), "ok");
    EXPECT_EQ(Exchange(a, 4350, ServiceRequest(9)).size(), 1072u);
    // heat with 40 raises Temp1 above 90; hashrate with 0.5 brings the total below 40000.
    EXPECT_EQ(m_farm->Control("heat " + a + " 40"), "ok");
    Json::Value summary = ParseReply(Exchange(a, 4029, JsonRequest("summary")));
    EXPECT_GT(summary["SUMMARY"][0]["Temp1"].asDouble(), 90.0);
    EXPECT_EQ(m_farm->Control("hashrate " + a + " 0.5"), "ok");
    Json::Value devs = ParseReply(Exchange(a, 4029, JsonRequest("devs")));
    double mhs = 0;
    for (const Json::Value &b : devs["DEVS"])
        mhs += b["MHS av"].asDouble();
    EXPECT_LT(mhs / 1000, 40000.0);
    EXPECT_EQ(m_farm->Control("fault " + a + " json refuse"), "ok");
    EXPECT_LT(Connect(a, 4029), 0);
    // An unknown fault mode and an unknown miner both produce an error.
    EXPECT_NE(m_farm->Control("fault " + a + " json sometimes").find("error"), std::string::npos);
    EXPECT_NE(m_farm->Control("offline 127.77.17.99").find("error"), std::string::npos);
}

// Writes value as four bytes at offset, most significant first when bigEndian; for example, 2
// gives 00 00 00 02 big-endian and 02 00 00 00 little-endian.
void PutWord(std::string &bytes, size_t offset, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char(value >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// Takes request by value and returns the copy with one word replaced, so malformed variants can be
// built inline.
std::string WithWord(std::string request, size_t offset, uint32_t value, bool bigEndian)
{
    PutWord(request, offset, value, bigEndian);
    return request;
}

// The service reads the parameter area by the flag and the length word; a request whose
// words disagree with its code gets no reply and changes nothing on the miner.
TEST_F(MinerFarm, RequestWordsThatDisagreeWithTheCodeAreRefused)
{
    StartFarm("127.77.20.1", 1);
    const std::string a = "127.77.20.1";
    struct Case {
        const char *what;
        std::string request;
    };
    // The word at 8 is the parameter flag and the word at 16 the parameter length. "ls" has length
    // 2, so 3 and 1 disagree, and 2 in network order reads as 0x02000000. 1024 exceeds the area,
    // identity takes no flag, LED needs one, and restart takes no length.
    const Case cases[] = {
        {"text length in network order", WithWord(ServiceRequest(4, "ls"), 16, 2, true)},
        {"text length past the text", WithWord(ServiceRequest(4, "ls"), 16, 3, false)},
        {"text length short of the text", WithWord(ServiceRequest(4, "ls"), 16, 1, false)},
        {"text length beyond the area", WithWord(ServiceRequest(7, ""), 16, 1024, false)},
        {"identity with the parameter flag", WithWord(ServiceRequest(9), 8, 1, true)},
        {"LED without the parameter flag", WithWord(ServiceRequest(5), 8, 0, true)},
        {"restart with a parameter length", WithWord(ServiceRequest(10), 16, 4, false)},
        {"firmware length in little-endian order", WithWord(UpdateRequest(4096, 1, 0, 1, 14), 16, 16, false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Events are cleared for each case, so each must leave exactly one invalid event.
        m_farm->ClearEvents();
        EXPECT_TRUE(Exchange(a, 4350, c.request, 1000).empty());
        auto events = m_farm->EventsFor(a);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].command, "invalid");
    }
    // No restart happened, so the malformed restart request was not acted on, and the miner still
    // serves ls.
    EXPECT_EQ(m_farm->View(a)->restarts, 0);
    std::string ls = Exchange(a, 4350, ServiceRequest(4, "ls"));
    ASSERT_EQ(ls.size(), 1072u);
    EXPECT_EQ(ls.substr(8, 3), "200");
}

// A miner acts on a device datagram only when its fields are those of its code.
TEST_F(MinerFarm, DatagramsWhoseFieldsDisagreeWithTheirCodeAreIgnored)
{
    StartFarm("127.77.21.1", 1, "QR-A3", [](minersim::FarmConfig &c) {
        c.datagramAddress = "127.77.21.250";
        c.datagramPort = 6667;
    });
    const std::string a = "127.77.21.1";
    const std::string mac = m_farm->View(a)->mac;
    const std::string name = "rack9-01";
    // An LED datagram: code 4, MAC at 104, and a length word at 148 that must equal the datagram's
    // size of 256.
    auto led = [&](size_t size, uint32_t lengthWord) {
        std::string d(size, '\0');
        PutWord(d, 0, 0xF05A5A41u, false);
        PutWord(d, 4, 4, false);
        d.replace(104, mac.size(), mac);
        PutWord(d, 148, lengthWord, false);
        return d;
    };
    // A set-name datagram: code 5, MAC at 8 and name at 48, with the fields at 40, 44 and 46 that
    // a well-formed one sets to name length + 48, 2 and 20.
    auto setName = [&](uint32_t at40, uint16_t at44, uint16_t at46) {
        std::string d(256, '\0');
        PutWord(d, 0, 0xF05A5A41u, false);
        PutWord(d, 4, 5, false);
        d.replace(8, mac.size(), mac);
        PutWord(d, 40, at40, false);
        d[44] = char(at44);
        d[46] = char(at46);
        d.replace(48, name.size(), name);
        return d;
    };
    const uint32_t nameWord = uint32_t(name.size() + 48);
    // Each wrong datagram spoils one field: a 255-byte size, a length word of 0 or 0x00010000, a
    // name length without the 48, or 1 and 21 where 2 and 20 belong.
    const std::string wrong[] = {led(255, 256),
                                 led(256, 0),
                                 led(256, 0x00010000),
                                 setName(uint32_t(name.size()), 2, 20),
                                 setName(nameWord, 1, 20),
                                 setName(nameWord, 2, 21)};
    for (const std::string &d : wrong)
        ASSERT_TRUE(SendDatagram("127.77.21.250", 6667, d));
    // Datagrams on loopback arrive in order: once the well-formed one is heard, every
    // earlier one has been judged.
    ASSERT_TRUE(SendDatagram("127.77.21.250", 6667, led(256, 256)));
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.command == "datagram 4"; },
                                     std::chrono::seconds(3)));
    auto events = m_farm->EventsFor(a);
    // One invalid event per wrong datagram, plus the LED event.
    ASSERT_EQ(events.size(), std::size(wrong) + 1);
    for (size_t i = 0; i < std::size(wrong); ++i)
        EXPECT_EQ(events[i].command, "invalid") << i;
    EXPECT_EQ(m_farm->View(a)->name, "");

    ASSERT_TRUE(SendDatagram("127.77.21.250", 6667, setName(nameWord, 2, 20)));
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_farm->View(a)->name == name; }));
}

// A package file server of the test's own, written from the request-line table: one
// connection, one receive of at most 259 bytes, the file bytes from the requested offset,
// then it waits for the miner to close. It gives up by itself after a few seconds.
class PackageServer {
public:
    // Listens on address at a port the system picks. On any failure it returns with Port() at 0
    // and no thread, which the test checks.
    PackageServer(const std::string &address, std::string package) : m_package(std::move(package))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Joins before closing, so the serving thread is done with the listening socket. The thread
    // ends by itself through its poll and socket timeouts.
    ~PackageServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    uint16_t Port() const { return m_port; }
    // After the miner closed: the request line and its fields.
    void Wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string line;
    std::vector<std::string> fields; // runs of ":" count as one separator
    uint64_t offset = 0;
    bool served = false;

private:
    void Serve()
    {
        pollfd p{m_listener, POLLIN, 0};
        // No connection within 5000 ms ends the thread with nothing served.
        if (::poll(&p, 1, 5000) != 1)
            return;
        int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        timeval tv{5, 0};
        // Both 5-second timeouts keep a stalled miner from holding the thread, and with it the
        // destructor's join, forever.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        char buffer[260] = {};
        // A single receive of at most 259 bytes; the 260-byte zeroed buffer keeps a spare byte.
        ssize_t n = ::recv(fd, buffer, 259, 0);
        if (n > 0) {
            line.assign(buffer, size_t(n));
            std::string field;
            // The appended ':' flushes the last field, and empty fields are skipped, so "1::x"
            // gives the fields 1 and x.
            for (char c : line + ":") {
                if (c != ':') {
                    field += c;
                } else if (!field.empty()) {
                    fields.push_back(field);
                    field.clear();
                }
            }
            // Serves only a five-field line whose first field is 1 and whose fourth field has 96
            // as its low byte.
            if (fields.size() == 5 && fields[0] == "1" && (std::stoul(fields[3]) & 0xFF) == 96) {
                std::string digits;
                for (char c : fields[4])
                    if (std::isxdigit(static_cast<unsigned char>(c)))
                        digits += c;
                // The hex digits of the fifth field give the offset; other characters are dropped,
                // and no digits mean 0. For example, 10010 gives 0x10010.
                offset = digits.empty() ? 0 : std::stoull(digits, nullptr, 16);
                // An offset past the end sends nothing and leaves served false; an offset equal to
                // the size sends an empty tail.
                served = offset <= m_package.size() && SendAll(fd, m_package.substr(size_t(offset)));
                char tail[4];
                // Drains until the miner closes or the receive timeout ends the loop.
                while (served && ::recv(fd, tail, sizeof tail, 0) > 0) {
                }
            }
        }
        ::close(fd);
    }

    std::string m_package;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

TEST_F(MinerFarm, FetchesThePackageFromTheRequestedOffset)
{
    std::string package(200000, '\0');
    // Each byte is derived from its index, so bytes taken from a wrong offset give a different
    // digest.
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = char((i * 2654435761u) >> 13);
    struct Case {
        const char *mac;
        uint64_t offset;
        bool announceLength; // else the miner reads until the server closes or goes idle
    };
    // 0x10010 is 65552, leaving 134448 bytes, announced. 0x30d3f is 199999, leaving one byte, not
    // announced. The MAC with colons must still leave five fields on the server's line.
    const Case cases[] = {
        {"", 0, true},
        {"B4:A2:7F:4D:16:02", 0x10010, true},
        {"", 0x30d3f, false},
    };
    // Only cases with a MAC override their miner's MAC.
    StartFarm("127.77.22.1", 3, "QR-A3", [&](minersim::FarmConfig &c) {
        for (size_t i = 0; i < std::size(cases); ++i)
            if (*cases[i].mac)
                c.miners[i].mac = cases[i].mac;
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const std::string a = "127.77.22." + std::to_string(i + 1);
        SCOPED_TRACE(a);
        // A new server for each case; its destructor joins before the next one starts.
        PackageServer server("127.77.22.250", package);
        ASSERT_NE(server.Port(), 0);
        uint64_t rest = package.size() - c.offset;
        ASSERT_TRUE(
            m_farm->FetchPackage(a, "127.77.22.250", server.Port(), c.offset, c.announceLength ? rest : 0));
        server.Wait();
        ASSERT_EQ(server.fields.size(), 5u) << server.line;
        EXPECT_EQ(server.fields[0], "1");
        EXPECT_EQ(server.fields[3], "96");
        // The third field has at most 31 characters.
        EXPECT_LE(server.fields[2].size(), 31u);
        EXPECT_EQ(server.offset, c.offset);
        ASSERT_TRUE(server.served);
        ASSERT_TRUE(m_farm->WaitForEvent(
            [&](const minersim::Event &e) { return e.miner == a && e.command == "fetch-end"; },
            std::chrono::seconds(5)));
        auto view = m_farm->View(a);
        // The miner counts and digests what it received, which must be exactly the package tail
        // starting at the offset.
        EXPECT_EQ(view->fetchedBytes, rest);
        EXPECT_EQ(view->fetchedMd5Hex, Md5Hex(package.substr(size_t(c.offset))));
        auto events = m_farm->EventsFor(a);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].command, "fetch");
        // The first event records the request line exactly as the server received it.
        EXPECT_EQ(events[0].parameter, server.line);
    }
}

} // namespace
