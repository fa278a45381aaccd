#pragma once

// Byte layouts of the device service: requests, replies and datagrams, decoded and built
// here from the protocol tables, independently of FarmPilot's own code.

#include <cstdint>
#include <string>
#include <string_view>

namespace minersim {

struct ServiceRequest {
    uint32_t version = 0;
    uint32_t restLength = 0;
    uint32_t flag = 0;
    uint32_t code = 0;
    uint32_t paramLengthRaw = 0; // as the four bytes stand, little-endian
    std::string text;            // NUL-terminated text at 20 (codes 4, 7, 12)
    uint64_t packageSize = 0;    // code 6
    uint32_t toolBuildRevision = 0;
    uint32_t toolMajorMinor = 0;
};

uint32_t ReadBe32(const unsigned char *p);
uint32_t ReadLe32(const unsigned char *p);
uint16_t ReadLe16(const unsigned char *p);
void WriteLe32(unsigned char *p, uint32_t v);
void WriteLe16(unsigned char *p, uint16_t v);

// Decodes a 1044-byte request; false (with *why) when the head, or the parameter flag or
// length word of a known code, is not one a tool sends.
bool DecodeServiceRequest(std::string_view bytes, ServiceRequest &out, std::string *why);

// A 1072-byte reply: status text at 8 (up to 8 characters), body at 48.
std::string BuildServiceReply(std::string_view status, std::string_view body = {});
// The "SENDFILE" head with the file length at 44.
std::string BuildSendFileHead(uint32_t length);
// The identity body of a code-9 reply (name 48, MAC 148, version 180, seconds 212).
std::string BuildIdentityBody(const std::string &name, const std::string &mac, const std::string &version,
                              int64_t seconds);

// Datagrams of the device broadcast protocol (all fields little-endian).
std::string BuildAnnouncement(const std::string &label, const std::string &mac, uint32_t magic);
std::string BuildResultReport(const std::string &mac, uint16_t subCode, uint32_t result,
                              const std::string &text, uint32_t magic);

struct DeviceDatagram {
    uint32_t magic = 0;
    uint32_t code = 0;
    std::string macAt8;       // code 5: target
    std::string macAt104;     // code 4: target
    std::string nameAt48;     // code 5
    uint32_t lengthAt40 = 0;  // code 5: name length + 48
    uint32_t lengthAt148 = 0; // code 4: 256
    uint16_t at44 = 0;
    uint16_t at46 = 0;
};
bool DecodeDatagram(std::string_view bytes, DeviceDatagram &out);
// Why a tool's code-4 or code-5 datagram does not hold the fields of its code; empty when it does.
std::string DatagramFault(const DeviceDatagram &d, size_t size);

// NUL-terminated text in a fixed field.
std::string FieldText(std::string_view bytes, size_t offset, size_t size);
std::string Hex(std::string_view bytes, size_t max);

// The end of the first complete JSON object in text (0 when not complete yet).
size_t CompleteJsonObject(std::string_view text);
// Pulls "command" and "parameter" out of a request text without a JSON library, since
// tools insert parameters unescaped; false when there is no "command".
bool ParseJsonRequest(std::string_view text, std::string &command, std::string &parameter);

} // namespace minersim
