// The 1072-byte reply of the device management service, whole or cut short: its status,
// file length, body text and identity fields, and the identity as the status query puts
// it into a row. Reads stay within the received bytes (ASan checks), fields within their
// bounds, and no cell carries a control character.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/StatusRecord.h"
#include "discovery/StatusRow.h"
#include "net/ServiceReply.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServiceReply reply;
    reply.received = std::min(size, kServiceReplySize);
    std::memcpy(reply.bytes.data(), data, reply.received);

    (void)reply.IsSuccess();
    (void)reply.IsVersionMismatch();
    if (reply.IsSendFile())
        fuzz::Require(reply.received >= 16);
    if (reply.received < 48)
        fuzz::Require(reply.FileLength() == 0);
    fuzz::Require(reply.BodyText().size() <= kServiceReplySize - kServiceReplyBodyOffset);

    const DeviceIdentity identity = ParseDeviceIdentity(reply);
    fuzz::Require(identity.name.size() <= 100 && identity.mac.size() <= 32 && identity.version.size() <= 32);
    fuzz::Require(identity.version.find_first_of("\r\n") == std::string::npos);

    // The status query hands over the whole cleared buffer, as a complete reply.
    StatusRecord record;
    record.address = "127.0.0.1";
    ApplyIdentityReply({reinterpret_cast<const char *>(reply.bytes.data()), reply.bytes.size()}, record);
    for (const std::string &cell : BuildRowCells(record, "ALL", {}))
        fuzz::Require(!fuzz::HasControlCharacters(cell));
    return 0;
}
