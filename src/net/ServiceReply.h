#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The 1072-byte reply of the device management service: a 48-byte head with the status
// text at 8 and, for "SENDFILE", the little-endian file length at 44; then a 1024-byte body.

constexpr size_t kServiceReplySize = 1072;
constexpr size_t kServiceReplyBodyOffset = 48;

struct ServiceReply {
    std::array<uint8_t, kServiceReplySize> bytes{}; // cleared before every receive
    size_t received = 0;                            // bytes the receive delivered

    // Only a reply of exactly 1072 bytes counts as a reply.
    bool Complete() const { return received == kServiceReplySize; }
    // Status over its first three characters ("200", "221"); false for a short reply.
    bool StatusIs(std::string_view threeChars) const;
    bool IsSuccess() const { return StatusIs("200"); }
    bool IsVersionMismatch() const { return StatusIs("221"); }
    // All eight status characters read "SENDFILE".
    bool IsSendFile() const;
    // The announced file length; 0 unless the head arrived whole.
    uint32_t FileLength() const;
    // The body text at 48 (output of a shell command), bounded by the received bytes.
    std::string BodyText() const;
};

// The identity body of a code-9 reply. Each text ends at its NUL or at the next field.
struct DeviceIdentity {
    std::string name;        // 48..147
    std::string mac;         // 148..179
    std::string version;     // 180..211, carriage returns and line feeds removed
    std::string runningTime; // 212..1071, seconds as decimal text
};

DeviceIdentity ParseDeviceIdentity(const ServiceReply &reply);
