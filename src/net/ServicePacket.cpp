/*
 * Builds the 1044-byte service requests. Head zeroes a packet and writes the first four big-endian
 * head words. Each builder then adds the fifth word and the parameter area its code needs.
 * CarriesText and CarriesNothing make a builder refuse a code meant for another builder.
 */
#include "net/ServicePacket.h"

#include <cstring>

#include "net/WireBytes.h"

namespace {

constexpr uint32_t kProtocolVersion = 1;

bool CarriesText(ServiceCode code)
{
    return code == ServiceCode::RunShell || code == ServiceCode::WritePools || code == ServiceCode::SendLog;
}

bool CarriesNothing(ServiceCode code)
{
    return code == ServiceCode::FlashLed || code == ServiceCode::ReadIdentity ||
           code == ServiceCode::RestartMiner || code == ServiceCode::RebootDevice;
}

// The service reads the parameter flag to decide whether to look at the parameter area;
// only identity, restart and reboot go without.
uint32_t ParameterFlag(ServiceCode code)
{
    return (code == ServiceCode::ReadIdentity || code == ServiceCode::RestartMiner ||
            code == ServiceCode::RebootDevice)
               ? 0
               : 1;
}

ServicePacket Head(ServiceCode code)
{
    ServicePacket packet;
    uint8_t *b = packet.bytes.data();
    wire::PutBigEndian32(b + 0, kProtocolVersion);
    // The length word counts the bytes after the first two words: 1044 - 8 = 1036.
    wire::PutBigEndian32(b + 4, kServicePacketSize - 8);
    wire::PutBigEndian32(b + 8, ParameterFlag(code));
    wire::PutBigEndian32(b + 12, static_cast<uint32_t>(code));
    return packet;
}

} // namespace

std::optional<ServicePacket> BuildServiceTextPacket(ServiceCode code, std::string_view text)
{
    if (!CarriesText(code) || text.size() > kServiceMaxText)
        return std::nullopt;
    ServicePacket packet = Head(code);
    // The text length is the one head word the service reads in its own (little-endian) order.
    wire::PutLittleEndian32(packet.bytes.data() + 16, static_cast<uint32_t>(text.size()));
    // The packet starts zeroed and at most 1023 bytes are copied to offset 20, so at least byte
    // 1043 stays 0 and ends the text.
    std::memcpy(packet.bytes.data() + kServiceParamOffset, text.data(), text.size());
    return packet;
}

std::optional<ServicePacket> BuildServicePlainPacket(ServiceCode code)
{
    if (!CarriesNothing(code))
        return std::nullopt;
    return Head(code);
}

ServicePacket BuildFirmwareUpdatePacket(const std::array<uint8_t, kFirmwareParamSize> &parameters)
{
    ServicePacket packet = Head(ServiceCode::FirmwareUpdate);
    // Unlike the text builder's length word, this one is big-endian.
    wire::PutBigEndian32(packet.bytes.data() + 16, kFirmwareParamSize);
    std::memcpy(packet.bytes.data() + kServiceParamOffset, parameters.data(), parameters.size());
    return packet;
}
