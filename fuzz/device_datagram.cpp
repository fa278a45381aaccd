// Datagrams on the device broadcast port, of any length: the parser reads only the
// bytes that arrived and keeps every text within its field.
#include "net/DeviceDatagram.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<ParsedDatagram> parsed = ParseDeviceDatagram(data, size);
    if (!parsed)
        return 0;
    fuzz::Require(parsed->code == 1 || parsed->code == 6);
    fuzz::Require(parsed->announcement.has_value() == (parsed->code == 1));
    fuzz::Require(parsed->report.has_value() == (parsed->code == 6));
    if (parsed->announcement) {
        const DeviceAnnouncement &a = *parsed->announcement;
        fuzz::Require(a.label.size() < size && a.mac.size() < size && a.tag.size() < size);
        fuzz::Require(a.label.find('\0') == std::string::npos && a.mac.find('\0') == std::string::npos);
        // The announced length goes back into a naming datagram, which refuses what
        // does not fit.
        if (std::optional<DeviceDatagram> name = BuildNameDatagram(a.mac, "fuzz", a.length))
            fuzz::Require(name->bytes.size() == a.length && a.length <= kDatagramBufferSize);
    }
    if (parsed->report) {
        const DeviceReport &r = *parsed->report;
        fuzz::Require(size >= 52 && r.mac.size() < size && r.text.size() < size);
        fuzz::Require(r.mac.find('\0') == std::string::npos && r.text.find('\0') == std::string::npos);
    }
    return 0;
}
