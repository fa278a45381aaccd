#include "cli/CliSession.h"

#include <cstdio>

#include <arpa/inet.h>

namespace {

ApplicationOptions SessionOptions(const CliOptions &options, const AppSettings &app)
{
    ApplicationOptions session;
    session.app = app;
    if (options.localAddressGiven)
        session.localAddress = options.localAddress;
    return session;
}

} // namespace

CliSession::CliSession(const CliOptions &options, const AppSettings &app)
    : log(options.debug), prompt(options.assumeYes), app(SessionOptions(options, app), log, prompt, progress)
{
    // A settings write that fails (exec remembering its command, a serial counter) is
    // said on standard error, as the window says it in its log.
    this->app.Ini().SetLog(&log);
    this->app.ReadSettings();
}

bool CheckLocalAddress(const CliOptions &options)
{
    if (!options.localAddressGiven || options.localAddress.empty())
        return true;
    in_addr parsed{};
    if (inet_pton(AF_INET, options.localAddress.c_str(), &parsed) != 1) {
        std::fprintf(stderr, "scan: --local-address %s is not an IPv4 address\n",
                     options.localAddress.c_str());
        return false;
    }
    return true;
}
