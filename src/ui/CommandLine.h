#pragma once

#include <cstdint>
#include <string>

#include <QStringList>

// The options of the GUI program. Every option has an environment twin so that scripts
// and tests can point a started program at loopback without changing its command line.
struct GuiCommandLine {
    std::string config;          // --config FILE; FARMPILOT_CONFIG is read by the settings store
    std::string localAddress;    // --local-address A.B.C.D; FARMPILOT_LOCAL_ADDRESS
    std::string broadcastTarget; // --broadcast-target HOST:PORT; FARMPILOT_BROADCAST
    uint16_t reportPort = 6667;  // --report-port N; FARMPILOT_REPORT_PORT; 0: any free port
    std::string capture;         // --capture FILE: scan once, save the window as PNG, quit
    bool scanAtStart = false;    // --scan: one scan as soon as the window is up (the demo)
    bool help = false;           // --help: usage on standard output, then end
    std::string usage;           // the usage text for --help
    std::string error;           // set when the line cannot be used
};

GuiCommandLine ParseGuiCommandLine(const QStringList &arguments);
