#include "core/TextFormat.h"

std::string FormatWithText(std::string_view format, std::string_view text)
{
    std::size_t at = format.find("%s");
    if (at == std::string_view::npos)
        return std::string(format);
    std::string out;
    out.reserve(format.size() + text.size());
    out.append(format.substr(0, at));
    out.append(text);
    out.append(format.substr(at + 2));
    return out;
}

std::string WithoutControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            continue;
        // A C1 code is 0xC2 and 0x80..0x9F. The pair is checked against the last byte
        // kept, not the last byte read: dropping "\n" from "\xC2\n\x85" must not join
        // the two halves into a new control character.
        if (c >= 0x80 && c <= 0x9F && !out.empty() && static_cast<unsigned char>(out.back()) == 0xC2) {
            out.pop_back();
            continue;
        }
        out += ch;
    }
    return out;
}

std::string CsvCellText(std::string_view cell)
{
    std::string text = WithoutControlCharacters(cell);
    for (char &c : text) {
        if (c == ',')
            c = kCsvCommaStandIn;
    }
    return text;
}

uint32_t LeadingDecimalWrapping(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + uint32_t(text[i] - '0');
    return negative ? 0u - value : value;
}
