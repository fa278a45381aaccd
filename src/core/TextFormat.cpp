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
