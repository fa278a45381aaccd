#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/Application.h"
#include "cli/CliSinks.h"
#include "cli/Command.h"

// What a command that works on the fleet builds: the CLI's sinks and the application
// object over them. The local address is the one of --local-address when given (checked
// by ResolveLocalAddress before a scan), else the detected one.
class CliSession {
public:
    CliSession(const CliOptions &options, const AppSettings &app);
    CliSession(const CliSession &) = delete;
    CliSession &operator=(const CliSession &) = delete;

    CliLogSink log;
    CliPrompt prompt;
    NullProgress progress;
    Application app; // after the sinks: stopped and joined before they go
};

// --local-address replaces the detected address; an empty value means none, so nothing is
// queried. Anything else must be a dotted IPv4 address; false (with a message) otherwise.
bool CheckLocalAddress(const CliOptions &options);
