#pragma once

#include <string_view>

#include <QString>

#include "core/UiLanguage.h"

// The core keeps its texts in UTF-8; every widget caption and cell goes through here.
inline QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A caption in the current language.
inline QString Caption(std::string_view english, std::string_view chinese)
{
    return FromUtf8(Tr(english, chinese));
}
