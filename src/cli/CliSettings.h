#pragma once

#include "cli/Command.h"
#include "core/LiveSettings.h"

// Loads the program-wide settings as start-up does (config.ini from --config,
// FARMPILOT_CONFIG or next to the program) and lets --lang override VER for this run.
AppSettings LoadCliAppSettings(const CliOptions &options);
