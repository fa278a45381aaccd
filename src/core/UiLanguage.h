#pragma once

#include <string_view>

// The program-wide language flag: 0 Chinese (the default), 1 English. Set at start-up
// from VER and by the settings dialog; read by any thread when a text is shown.
enum class Language { Chinese = 0, English = 1 };

Language GetUiLanguage();
void SetUiLanguage(Language language);
inline bool IsEnglish()
{
    return GetUiLanguage() == Language::English;
}

// Picks the English or the Chinese twin of a caption or message at the moment it is shown.
inline std::string_view Tr(std::string_view english, std::string_view chinese)
{
    return IsEnglish() ? english : chinese;
}
