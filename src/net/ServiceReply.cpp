/*
 * Reads fields out of a received service reply. Every read is bounded by Available, the received
 * count capped at 1072, so reads stop at the bytes the peer delivered rather than at the cleared
 * remainder of the buffer.
 */
#include "net/ServiceReply.h"

#include <algorithm>
#include <cstring>

#include "net/WireBytes.h"

namespace {

constexpr size_t kStatusOffset = 8;
constexpr size_t kFileLengthOffset = 44;
constexpr size_t kNameOffset = 48;
constexpr size_t kMacOffset = 148;
constexpr size_t kVersionOffset = 180;
constexpr size_t kRunningTimeOffset = 212;

size_t Available(const ServiceReply &reply)
{
    // The cap keeps a received count above 1072 from widening any read past the array.
    return std::min(reply.received, kServiceReplySize);
}

} // namespace

bool ServiceReply::StatusIs(std::string_view threeChars) const
{
    // A status needs 11 received bytes, offset 8 plus three characters. Only the first three
    // characters of the argument are compared.
    return Available(*this) >= kStatusOffset + 3 &&
           std::memcmp(bytes.data() + kStatusOffset, threeChars.data(),
                       std::min<size_t>(3, threeChars.size())) == 0;
}

bool ServiceReply::IsSendFile() const
{
    // SENDFILE needs 16 received bytes: offset 8 plus eight characters.
    return Available(*this) >= kStatusOffset + 8 &&
           std::memcmp(bytes.data() + kStatusOffset, "SENDFILE", 8) == 0;
}

uint32_t ServiceReply::FileLength() const
{
    return wire::GetLittleEndian32(bytes.data(), Available(*this), kFileLengthOffset);
}

std::string ServiceReply::BodyText() const
{
    return wire::GetText(bytes.data(), Available(*this), kServiceReplyBodyOffset, kServiceReplySize);
}

DeviceIdentity ParseDeviceIdentity(const ServiceReply &reply)
{
    const uint8_t *b = reply.bytes.data();
    size_t size = Available(reply);
    DeviceIdentity identity;
    identity.name = wire::GetText(b, size, kNameOffset, kMacOffset);
    identity.mac = wire::GetText(b, size, kMacOffset, kVersionOffset);
    identity.version = wire::GetText(b, size, kVersionOffset, kRunningTimeOffset);
    // Only the version loses its line breaks; the other texts are kept as received.
    std::erase_if(identity.version, [](char c) { return c == '\r' || c == '\n'; });
    identity.runningTime = wire::GetText(b, size, kRunningTimeOffset, kServiceReplySize);
    return identity;
}
