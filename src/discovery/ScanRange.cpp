#include "discovery/ScanRange.h"

#include <vector>

#include "core/FieldSplit.h"
#include "core/UiLanguage.h"

namespace {

// A decimal octet: 1 to 3 digits, 0..255, nothing else.
std::optional<int> ParseOctet(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<ScanRange> Fail(std::string *reason, std::string_view english, std::string_view chinese)
{
    if (reason)
        *reason = std::string(Tr(english, chinese));
    return std::nullopt;
}

} // namespace

std::optional<ScanRange> ParseScanRange(std::string_view text, std::string *reason)
{
    text = Trim(text);
    std::vector<std::string> parts = SplitFields(text, '.', 5);
    if (parts.size() > 4 && text.find('-') != std::string_view::npos)
        return Fail(reason, "the range may vary only in the last part (a.b.c.s-e)",
                    "网段只能在最后一段变化（a.b.c.s-e）");
    if (parts.size() != 4)
        return Fail(reason, "expected four parts a.b.c.s-e", "格式应为a.b.c.s-e");
    ScanRange range;
    for (int i = 0; i < 3; ++i) {
        if (!ParseOctet(parts[i]))
            return Fail(reason, "each address part must be a number from 0 to 255",
                        "地址每段应为0到255的数字");
        range.prefix += (i ? "." : "") + parts[i];
    }
    std::vector<std::string> ends = SplitFields(parts[3], '-', 3);
    if (ends.size() != 2)
        return Fail(reason, "the last part must be start-end", "最后一段应为起始-结束");
    std::optional<int> first = ParseOctet(ends[0]);
    std::optional<int> last = ParseOctet(ends[1]);
    if (!first || !last)
        return Fail(reason, "start and end must be numbers from 0 to 255", "起始和结束应为0到255的数字");
    if (*first > *last)
        return Fail(reason, "the start is above the end", "起始大于结束");
    range.first = *first;
    range.last = *last;
    return range;
}
