/*
 * Loads the program-wide settings from config.ini, then applies --lang, when given, to the
 * interface language.
 */
#include "cli/CliSettings.h"

#include "core/SettingsStore.h"
#include "core/UiLanguage.h"

AppSettings LoadCliAppSettings(const CliOptions &options)
{
    AppSettings app;
    LoadAppSettings(app, options.configPath);
    if (options.language)
        SetUiLanguage(*options.language);
    return app;
}
