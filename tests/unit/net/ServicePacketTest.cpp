/*
 * Checks how service request packets are laid out byte by byte, how a received reply is judged and
 * parsed, and which connect and receive time-outs each service code gets. The plain and text
 * builders return an empty optional when the code does not suit the builder or the text is too
 * long, while the firmware builder returns a packet directly. Replies are built by hand with a
 * received count, so the tests can show that bytes past that count are ignored.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/ServiceExchange.h"
#include "net/ServicePacket.h"
#include "net/ServiceReply.h"

namespace {

// Copies count bytes starting at from; the caller keeps from + count within the packet, as every
// use here does.
std::vector<uint8_t> Bytes(const ServicePacket &p, size_t from, size_t count)
{
    return {p.bytes.begin() + static_cast<long>(from), p.bytes.begin() + static_cast<long>(from + count)};
}

// True when every byte from index from to the end is zero, and also when from is at or past the
// end.
bool AllZeroFrom(const ServicePacket &p, size_t from)
{
    for (size_t i = from; i < p.bytes.size(); ++i)
        if (p.bytes[i] != 0)
            return false;
    return true;
}

TEST(ServicePacketTest, RestartHeadIsBigEndianWithZeroParameters)
{
    std::optional<ServicePacket> p = BuildServicePlainPacket(ServiceCode::RestartMiner);
    ASSERT_TRUE(p);
    // Bytes 0..3 hold 1, and bytes 4..7 read big-endian give 0x040C = 1036, the 1044-byte total
    // less these first eight bytes. Byte 11 is the zero flag, byte 15 the code 0x0A, and bytes
    // 16..19 stay zero.
    EXPECT_EQ(Bytes(*p, 0, 20),
              (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 4, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0}));
    EXPECT_TRUE(AllZeroFrom(*p, 20));
    EXPECT_EQ(p->bytes.size(), 1044u);
}

TEST(ServicePacketTest, ShellTextHasLittleEndianLength)
{
    std::optional<ServicePacket> p = BuildServiceTextPacket(ServiceCode::RunShell, "ls");
    ASSERT_TRUE(p);
    // The flag word 1 and code word 4 are big-endian, but the text length 2 at bytes 16..19 is
    // little-endian (2,0,0,0). The text follows at byte 20, with zeros after it.
    EXPECT_EQ(Bytes(*p, 8, 12), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 4, 2, 0, 0, 0}));
    EXPECT_EQ(p->bytes[20], 'l');
    EXPECT_EQ(p->bytes[21], 's');
    EXPECT_TRUE(AllZeroFrom(*p, 22));
}

TEST(ServicePacketTest, ParameterFlagAndLengthByCode)
{
    struct Row {
        ServiceCode code;
        uint8_t flag;
    };
    const Row plain[] = {
        {ServiceCode::FlashLed, 1}, {ServiceCode::ReadIdentity, 0}, {ServiceCode::RebootDevice, 0}};
    for (const Row &row : plain) {
        std::optional<ServicePacket> p = BuildServicePlainPacket(row.code);
        ASSERT_TRUE(p);
        // Byte 11 is the low byte of the big-endian flag word and byte 15 the low byte of the code
        // word. The streamed code number names the failing row.
        EXPECT_EQ(p->bytes[11], row.flag) << static_cast<int>(row.code);
        EXPECT_EQ(p->bytes[15], static_cast<uint8_t>(row.code));
        EXPECT_TRUE(AllZeroFrom(*p, 16));
    }
    std::optional<ServicePacket> log = BuildServiceTextPacket(ServiceCode::SendLog, "");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->bytes[11], 1);
    // An empty log text still sets the flag but leaves the length and the text area all zero.
    EXPECT_TRUE(AllZeroFrom(*log, 16));
    // Codes that carry a text cannot be built without one, and the reverse.
    EXPECT_FALSE(BuildServicePlainPacket(ServiceCode::RunShell));
    EXPECT_FALSE(BuildServiceTextPacket(ServiceCode::ReadIdentity, "x"));
}

TEST(ServicePacketTest, FirmwareParametersFollowBigEndianSixteen)
{
    std::array<uint8_t, kFirmwareParamSize> params{};
    for (size_t i = 0; i < params.size(); ++i)
        params[i] = static_cast<uint8_t>(0xA0 + i);
    ServicePacket p = BuildFirmwareUpdatePacket(params);
    // Unlike the shell text length, the firmware parameter length 16 is big-endian (0,0,0,16), and
    // the sixteen bytes 0xA0..0xAF land at 20..35.
    EXPECT_EQ(Bytes(p, 8, 12), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 16}));
    EXPECT_EQ(p.bytes[20], 0xA0);
    EXPECT_EQ(p.bytes[35], 0xAF);
    EXPECT_TRUE(AllZeroFrom(p, 36));
}

TEST(ServicePacketTest, OverlongTextIsRefusedNotCut)
{
    EXPECT_TRUE(BuildServiceTextPacket(ServiceCode::WritePools, std::string(1023, 'p')));
    // Text starts at byte 20 of a 1044-byte packet, leaving 1024 bytes. So 1023 characters plus a
    // NUL fit, and 1024 characters are refused rather than shortened.
    EXPECT_FALSE(BuildServiceTextPacket(ServiceCode::WritePools, std::string(1024, 'p')));
    std::optional<ServicePacket> full =
        BuildServiceTextPacket(ServiceCode::WritePools, std::string(1023, 'p'));
    EXPECT_EQ(full->bytes[1043], 0); // the NUL still fits
}

// Fakes a reply in which only the first received bytes arrived, with the status text written from
// byte 8.
ServiceReply ReplyWith(size_t received, const std::string &status)
{
    ServiceReply r;
    r.received = received;
    std::copy(status.begin(), status.end(), r.bytes.begin() + 8);
    return r;
}

TEST(ServiceReplyTest, StatusAndFileLength)
{
    ServiceReply ok = ReplyWith(1072, "200xxxxx");
    // 1072 received bytes counts as complete, while 1071 does not.
    EXPECT_TRUE(ok.Complete());
    EXPECT_TRUE(ok.IsSuccess());
    EXPECT_FALSE(ok.IsSendFile());

    ServiceReply file = ReplyWith(1072, "SENDFILE");
    // The file length is little-endian at bytes 44..45: 0xC4 + 0x09 × 256 = 2500.
    file.bytes[44] = 0xC4;
    file.bytes[45] = 0x09;
    EXPECT_TRUE(file.IsSendFile());
    EXPECT_EQ(file.FileLength(), 2500u);

    EXPECT_FALSE(ReplyWith(1071, "200").Complete());
    // All eight characters of SENDFILE must match; seven are not enough.
    EXPECT_FALSE(ReplyWith(1072, "SENDFIL").IsSendFile());
    // Bytes that never arrived are not read, even from a reused buffer.
    ServiceReply shortHead = file;
    shortHead.received = 40;
    EXPECT_FALSE(shortHead.IsSendFile() && shortHead.FileLength() != 0);
    // Bytes 44..45 still hold 2500 from the copied buffer, yet with 40 bytes received FileLength
    // gives 0.
    EXPECT_EQ(shortHead.FileLength(), 0u);
    // The status bytes 8..10 reach past a 10-byte reply, so it is not a success.
    EXPECT_FALSE(ReplyWith(10, "200").IsSuccess());
}

TEST(ServiceReplyTest, IdentityFieldsStopAtTheirFieldEnds)
{
    ServiceReply r = ReplyWith(1072, "200");
    // The name sits at 48..147, the MAC at 148..179, the version at 180..211 and the running time
    // from 212 to the end of the 1072-byte buffer. Each field is filled without a NUL and must
    // stop at its own end.
    std::fill(r.bytes.begin() + 48, r.bytes.begin() + 148, 'N');  // no NUL in the name
    std::fill(r.bytes.begin() + 148, r.bytes.begin() + 180, 'M'); // none in the MAC
    std::string version = "1.2\r\n.3";
    std::copy(version.begin(), version.end(), r.bytes.begin() + 180);
    std::fill(r.bytes.begin() + 212, r.bytes.end(), '9'); // none to the end
    DeviceIdentity id = ParseDeviceIdentity(r);
    EXPECT_EQ(id.name, std::string(100, 'N'));
    EXPECT_EQ(id.mac, std::string(32, 'M'));
    // CR and LF inside the version are dropped, so 1.2\r\n.3 reads as 1.2.3.
    EXPECT_EQ(id.version, "1.2.3");
    EXPECT_EQ(id.runningTime, std::string(1072 - 212, '9'));

    r.received = 200; // a truncated reply ends every text at the received bytes
    id = ParseDeviceIdentity(r);
    EXPECT_EQ(id.version, "1.2.3");
    // At 200 received bytes the 7-byte version at 180..186 is still whole, while the running time
    // from 212 lies wholly outside.
    EXPECT_EQ(id.runningTime, "");
}

// Shell commands and the log connect within a fixed 2 s; the rest within TIMEOUT. A
// receive time-out of 0 means the caller reads no reply.
TEST(ServiceTimeoutTest, ConnectAndReceiveTimeOutsByCode)
{
    struct Row {
        ServiceCode code;
        long seconds;
        long microseconds;
        int receiveMs;
    };
    const Row rows[] = {
        {ServiceCode::RunShell, 2, 0, 3000},          {ServiceCode::SendLog, 2, 0, 3000},
        {ServiceCode::FlashLed, 1, 500000, 3000},     {ServiceCode::WritePools, 1, 500000, 1000},
        {ServiceCode::ReadIdentity, 1, 500000, 1000}, {ServiceCode::RestartMiner, 1, 500000, 0},
        {ServiceCode::RebootDevice, 1, 500000, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.code));
        // The 1500 ms passed in splits into 1 s and 500000 µs for every code except RunShell and
        // SendLog.
        ConnectTimeout connect = ServiceConnectTimeout(row.code, 1500);
        EXPECT_EQ(connect.seconds, row.seconds);
        EXPECT_EQ(connect.microseconds, row.microseconds);
        // Receive time-outs do not follow the 1500 ms: they are 3000 ms for shell, log and
        // FlashLed, 1000 ms for WritePools and ReadIdentity, and 0 for restart and reboot.
        EXPECT_EQ(ServiceReceiveTimeoutMs(row.code), row.receiveMs);
    }
}

} // namespace
