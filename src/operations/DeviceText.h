#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/Reporting.h"
#include "core/UiLanguage.h"

// How the device commands write their lines. Messages keep the "%s" formats operators
// know them by; every "%s" takes the next text in order, so a text holding "%" of its
// own stays as it is.
namespace devicetext {

inline std::string FmtList(std::string_view format, std::initializer_list<std::string_view> texts)
{
    std::string out;
    out.reserve(format.size() + 32);
    auto next = texts.begin();
    size_t start = 0;
    for (size_t at = format.find("%s"); at != std::string_view::npos; at = format.find("%s", start)) {
        out.append(format.substr(start, at - start));
        if (next != texts.end())
            out.append(*next++);
        start = at + 2;
    }
    out.append(format.substr(start));
    return out;
}

template <typename... Texts> std::string Fmt(std::string_view format, const Texts &...texts)
{
    return FmtList(format, {std::string_view(texts)...});
}

// The English or the Chinese format, chosen as the line is written.
template <typename... Texts>
std::string TrFmt(std::string_view english, std::string_view chinese, const Texts &...texts)
{
    return FmtList(Tr(english, chinese), {std::string_view(texts)...});
}

inline void Log(ILogSink &log, bool highlight, std::string_view text)
{
    log.AppendLogLine(text, highlight);
}

inline void Debug(ILogSink &log, bool highlight, std::string_view text)
{
    log.AppendDebugLine(text, highlight);
}

} // namespace devicetext
