#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The 1044-byte request of the device management service (TCP 4350): a big-endian head
// of five words and a 1024-byte parameter area. Bytes without a field are zero.

constexpr size_t kServicePacketSize = 1044;
constexpr size_t kServiceParamOffset = 20;
constexpr size_t kServiceParamSize = 1024;
constexpr size_t kServiceMaxText = kServiceParamSize - 1; // room for the NUL
constexpr size_t kFirmwareParamSize = 16;

enum class ServiceCode : uint32_t {
    RunShell = 4,
    FlashLed = 5,
    FirmwareUpdate = 6,
    WritePools = 7,
    ReadIdentity = 9,
    RestartMiner = 10,
    RebootDevice = 11,
    SendLog = 12,
};

struct ServicePacket {
    std::array<uint8_t, kServicePacketSize> bytes{};
    const uint8_t *Data() const { return bytes.data(); }
    static constexpr size_t Size() { return kServicePacketSize; }
};

// Codes 4, 7 and 12: the text and its little-endian length. Empty when the code carries
// no text or the text is longer than 1023 bytes (it is refused, never cut).
std::optional<ServicePacket> BuildServiceTextPacket(ServiceCode code, std::string_view text);

// Codes 5, 9, 10 and 11: the head only. Empty for a code that needs parameters.
std::optional<ServicePacket> BuildServicePlainPacket(ServiceCode code);

// Code 6: the 16 binary parameter bytes with the big-endian length 16.
ServicePacket BuildFirmwareUpdatePacket(const std::array<uint8_t, kFirmwareParamSize> &parameters);
