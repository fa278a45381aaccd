// Segment texts as an operator types them or a hand-edited config.ini holds them: a
// range either fits the 256-entry scan table or is refused with a reason.
#include <string>

#include "discovery/ScanRange.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string reason;
    const std::optional<ScanRange> range = ParseScanRange(fuzz::AsText(data, size), &reason);
    if (!range) {
        fuzz::Require(!reason.empty());
        return 0;
    }
    fuzz::Require(range->first >= 0 && range->first <= range->last && range->last <= 255);
    fuzz::Require(range->Size() >= 1 && range->Size() <= 256);
    // The prefix is three parts, so every address of the range is a dotted quad.
    size_t dots = 0;
    for (char c : range->prefix)
        dots += c == '.' ? 1 : 0;
    fuzz::Require(dots == 2);
    return 0;
}
