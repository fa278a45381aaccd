#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The one request line a miner sends to the package file server, for example
// "1:1a2b:miner:96:0". Fields are separated by ":"; a run of separators counts as one
// and leading ones are skipped. The line is read with one receive of at most 259 bytes.

constexpr size_t kPackageRequestMax = 259;
constexpr uint8_t kPackageCommandData = 96;      // send the file from an offset
constexpr uint8_t kPackageCommandDirectory = 98; // directory request: accepted, no data

struct PackageRequest {
    uint32_t packetNumber = 0; // hexadecimal; kept, not used
    std::string sender;        // first 31 characters; kept, not used
    uint8_t command = 0;       // low 8 bits of the command number
    uint64_t offset = 0;       // command 96 only
};

// Parses at most the first 259 bytes of `data` (the text ends at a NUL). False when the
// line must be refused: fewer fields than the command needs, a version other than 1, a
// command other than 96 or 98, or an offset beyond 64 bits. Never throws; allocates at
// most the sender's 31 characters. Safe for any bytes (the fuzzing entry point).
bool ParsePackageRequest(const uint8_t *data, size_t size, PackageRequest &request);
