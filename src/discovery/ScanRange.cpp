#include "discovery/ScanRange.h"

#include <vector>

#include "core/FieldSplit.h"
#include "core/UiLanguage.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal octet of an address prefix: 1 to 3 digits, 0..255, nothing else.
std::optional<int> ParseOctet(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

enum class Leading { None, TooLarge, Ok };

// The decimal number a text starts with, after blanks; whatever follows it is ignored,
// so "20x" and "254(A)" read as 20 and 254. Digits beyond 255 stop counting early.
Leading LeadingNumber(std::string_view text, int &value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size() || !IsDigit(text[i]))
        return Leading::None;
    value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 255)
            return Leading::TooLarge;
    }
    return Leading::Ok;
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

// The host number of the end. Operators also write the end as a whole address
// ("10.0.0.1-10.0.0.20"); its leading number would be the first octet, so a dotted end
// counts by its last part, and only within the start's /24.
std::optional<int> ParseEnd(std::string_view endText, const std::vector<int> &prefix, std::string *reason)
{
    int value = 0;
    if (endText.find('.') != std::string_view::npos) {
        // Five fields at most: enough to tell a whole address from more parts.
        std::vector<std::string> parts = SplitFields(Trim(endText), '.', 5);
        bool samePrefix = parts.size() == 4;
        for (size_t i = 0; samePrefix && i < 3; ++i) {
            std::optional<int> octet = ParseOctet(parts[i]);
            samePrefix = octet && *octet == prefix[i];
        }
        if (!samePrefix) {
            Fail(reason, "an end address must lie in the same /24 as the start (a.b.c.s-a.b.c.e)",
                 "结束地址必须与起始地址在同一/24网段（a.b.c.s-a.b.c.e）");
            return std::nullopt;
        }
        endText = parts[3];
        switch (LeadingNumber(endText, value)) {
        case Leading::Ok:
            return value;
        case Leading::None:
        case Leading::TooLarge:
            break;
        }
        Fail(reason, "start and end must be numbers from 0 to 255", "起始和结束应为0到255的数字");
        return std::nullopt;
    }
    switch (LeadingNumber(endText, value)) {
    case Leading::Ok:
        return value;
    case Leading::None:
        Fail(reason, "the end must start with a number", "结束应以数字开头");
        return std::nullopt;
    case Leading::TooLarge:
        break;
    }
    Fail(reason, "start and end must be numbers from 0 to 255", "起始和结束应为0到255的数字");
    return std::nullopt;
}

} // namespace

std::optional<ScanRange> ParseScanRange(std::string_view text, std::string *reason)
{
    text = Trim(text);
    const size_t dash = text.rfind('-');
    if (dash == std::string_view::npos)
        return Fail(reason, "the last part must be start-end", "最后一段应为起始-结束");
    // The start side is a.b.c.s, where s may carry text after its number.
    std::vector<std::string> parts = SplitFields(text.substr(0, dash), '.', 5);
    if (parts.size() != 4)
        return Fail(reason, "expected four parts a.b.c.s-e", "格式应为a.b.c.s-e");
    ScanRange range;
    std::vector<int> prefix;
    for (int i = 0; i < 3; ++i) {
        std::optional<int> octet = ParseOctet(parts[i]);
        if (!octet)
            return Fail(reason, "each address part must be a number from 0 to 255",
                        "地址每段应为0到255的数字");
        prefix.push_back(*octet);
        range.prefix += (i ? "." : "") + parts[i];
    }
    int first = 0;
    switch (LeadingNumber(parts[3], first)) {
    case Leading::Ok:
        break;
    case Leading::None:
        return Fail(reason, "the start must start with a number", "起始应以数字开头");
    case Leading::TooLarge:
        return Fail(reason, "start and end must be numbers from 0 to 255", "起始和结束应为0到255的数字");
    }
    std::optional<int> last = ParseEnd(text.substr(dash + 1), prefix, reason);
    if (!last)
        return std::nullopt;
    if (first > *last)
        return Fail(reason, "the start is above the end", "起始大于结束");
    range.first = first;
    range.last = *last;
    return range;
}
