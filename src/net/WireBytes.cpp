/*
 * Writes fixed-width integers into caller-sized buffers, and reads integers and NUL-terminated
 * text out of received bytes. The writers trust the caller to have room for the bytes they store.
 * The readers check every field against the given size.
 */
#include "net/WireBytes.h"

#include <algorithm>
#include <cstring>

namespace wire {

void PutBigEndian32(uint8_t *at, uint32_t value)
{
    // Most significant byte first: 0x11223344 is stored as 11 22 33 44.
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void PutLittleEndian32(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

void PutLittleEndian16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t GetLittleEndian32(const uint8_t *bytes, size_t size, size_t offset)
{
    // Testing offset > size first keeps size - offset from wrapping around. With size 6 and offset
    // 3, only three bytes remain, so the result is 0.
    if (offset > size || size - offset < 4)
        return 0;
    const uint8_t *at = bytes + offset;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint16_t GetLittleEndian16(const uint8_t *bytes, size_t size, size_t offset)
{
    if (offset > size || size - offset < 2)
        return 0;
    const uint8_t *at = bytes + offset;
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

std::string GetText(const uint8_t *bytes, size_t size, size_t offset, size_t fieldEnd)
{
    // A fieldEnd beyond the received size is cut down to it, so the text never runs past the bytes
    // present.
    size_t end = std::min(size, fieldEnd);
    if (offset >= end)
        return {};
    const uint8_t *start = bytes + offset;
    const void *nul = std::memchr(start, '\0', end - offset);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - start) : end - offset;
    return std::string(reinterpret_cast<const char *>(start), length);
}

} // namespace wire
