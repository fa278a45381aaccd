/*
 * Runs a package file server and a report listener in the foreground until a stop signal arrives.
 * The bind address and both ports start from environment values, and TakeOptions overrides only
 * the options that were given. It then consumes those options from options.args, so exactly one
 * positional argument must remain: a path that is a regular file or a directory. The Application
 * owns both services. Shutdown runs before the server's counters are read, so the summary is
 * printed only after every job has ended.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "cli/CliTargets.h"
#include "cli/Command.h"
#include "cli/ForegroundRun.h"
#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"
#include "listener/PackageServer.h"
#include "listener/ReportListener.h"

namespace {

// Only a whole decimal string inside the range is accepted, and port is left untouched on failure.
// For example, "8080" gives 8080, "80x" stops end at 'x' and fails, "70000" fails on the upper
// bound, and "0" passes only when allowZero is set. The empty test is needed because strtol
// returns 0 for an empty string.
bool ParsePort(const std::string &text, uint16_t &port, bool allowZero)
{
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < (allowZero ? 0 : 1) || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

bool TakeOptions(CliOptions &options, PackageServerConfig &config, uint16_t &reportPort)
{
    std::string text;
    bool found = false;
    if (!TakeCliOption(options.args, "--address", text, found))
        return false;
    in_addr parsed{};
    // The address must be a dotted IPv4 literal. When the option is absent, config.address keeps
    // the environment's value.
    if (found && ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    if (found)
        config.address = text;
    // --port may be 0, but --report-port must be at least 1.
    if (!TakeCliOption(options.args, "--port", text, found) || (found && !ParsePort(text, config.port, true)))
        return false;
    if (!TakeCliOption(options.args, "--report-port", text, found) ||
        (found && !ParsePort(text, reportPort, false)))
        return false;
    // Once the three options are removed, exactly one argument must be left, and it must not start
    // with "--". An unknown option such as "--foo" therefore fails here.
    return options.args.size() == 1 && options.args[0].rfind("--", 0) != 0;
}

// farmpilot-cli serve PACKAGE: the package file server and the report listener in the
// foreground until SIGINT or SIGTERM.
int RunServe(CliOptions &options)
{
    PackageServerConfig config = PackageServerConfigFromEnvironment();
    uint16_t reportPort = ReportPortFromEnvironment();
    if (!TakeOptions(options, config, reportPort)) {
        PrintUsage();
        return 2;
    }
    const std::string path = options.args[0];
    struct stat st {};
    // stat follows symbolic links. Anything other than a regular file or a directory, including a
    // missing path, is refused with exit code 2.
    if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "farmpilot-cli serve: %s is neither a file nor a directory\n", path.c_str());
        return 2;
    }
    StopSignals stopSignals; // before the application starts any job
    OutputLineSink log(options.debug);
    MessagePrompt prompt("serve");
    NullProgress progress;
    Application app(ForegroundApplicationOptions(), log, prompt, progress);
    PackageServer &server = app.Packages();
    server.SetServedFile(path);
    // Start-up failures return 1, which keeps them apart from usage errors, which return 2.
    if (!app.StartPackageServer(config))
        return 1;
    if (!app.StartReportListener(reportPort)) {
        std::fprintf(stderr, "farmpilot-cli serve: the report listener cannot be started\n");
        return 1;
    }
    ReportListener &listener = app.Listener();
    std::fprintf(stderr, "serving %s on TCP %s:%u, reports on UDP port %u; Ctrl+C ends\n", path.c_str(),
                 config.address.c_str(), server.Port(), listener.Port());
    stopSignals.Wait();
    app.Shutdown(); // the listener's jobs, then the transfers
    // The counters are read only after Shutdown has returned, so no transfer is still changing
    // them.
    const PackageServer::Stats stats = server.GetStats();
    std::fprintf(
        stderr, "%llu connections, %llu transfers completed, %llu failed, %llu requests refused\n",
        static_cast<unsigned long long>(stats.accepted), static_cast<unsigned long long>(stats.completed),
        static_cast<unsigned long long>(stats.failed), static_cast<unsigned long long>(stats.refused));
    return 0;
}

// The registrar adds the command to the registry during static initialisation.
const CliCommandRegistrar
    kRegistrar("serve", "serve PACKAGE [--address ADDR] [--port PORT] [--report-port PORT]", RunServe);

} // namespace
