#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fixed-offset fields of the device service's packets and datagrams. Every read is
// bounded by the bytes actually present, so a short packet reads as zeros or empty text.
namespace wire {

void PutBigEndian32(uint8_t *at, uint32_t value);
void PutLittleEndian32(uint8_t *at, uint32_t value);
void PutLittleEndian16(uint8_t *at, uint16_t value);

// 0 when the field does not lie wholly within `size` bytes.
uint32_t GetLittleEndian32(const uint8_t *bytes, size_t size, size_t offset);
uint16_t GetLittleEndian16(const uint8_t *bytes, size_t size, size_t offset);

// The NUL-terminated text at `offset`; without a NUL it ends at `fieldEnd` or at `size`,
// whichever comes first, never beyond.
std::string GetText(const uint8_t *bytes, size_t size, size_t offset, size_t fieldEnd);

} // namespace wire
