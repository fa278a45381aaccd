// minersim: a farm of simulated miners on loopback addresses.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "minersim/Farm.h"

namespace {

// Set only by the signal handler and read by the serving loop, hence volatile sig_atomic_t.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: minersim --farm FILE [options]\n"
                 "       minersim --count N --from ADDRESS [--model NAME] [options]\n"
                 "options:\n"
                 "  --port P               JSON command port (default 4029)\n"
                 "  --report-to ADDR:PORT  where reports and announcements go (default 127.0.0.1:6667)\n"
                 "  --hear ADDR:PORT       where the farm hears LED and naming datagrams\n"
                 "  --abnormal SHARE       share (0..1) of abnormal miners (default 0)\n"
                 "  --silent SHARE         share (0..1) of miners whose JSON port stays silent\n"
                 "  --seed N               seed of the generated data\n"
                 "  --event-log FILE       append one JSON object per request\n"
                 "  --control PATH|-       control channel: a UNIX socket, or standard input\n"
                 "  --models               list the models and exit\n");
}

bool SplitEndpoint(const std::string &text, std::string &address, uint16_t &port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = text.substr(0, colon);
    // strtol ignores a non-numeric tail, so "host:80x" gives port 80. A missing or non-numeric
    // port gives 0 and is refused.
    long p = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (p < 1 || p > 65535)
        return false;
    port = uint16_t(p);
    return true;
}

bool ParseShare(const char *text, double &share)
{
    char *end = nullptr;
    share = std::strtod(text, &end);
    // The whole text must be a number between 0 and 1: "0.5" passes, while "0.5x" and "1.5" fail.
    return end && *end == '\0' && share >= 0 && share <= 1;
}

// What the command line asked for.
struct CommandLine {
    std::string farmFile, from, model, eventLog, control;
    int count = 0;
    double abnormal = 0, silent = 0;
    // The Given flags record which options were typed, so that BuildFarmConfig overrides the farm
    // file's values only with those options and not with the defaults.
    bool portGiven = false, reportGiven = false, hearGiven = false, seedGiven = false;
    uint16_t jsonPort = 4029, reportPort = 6667, hearPort = 6667;
    std::string reportAddress = "127.0.0.1", hearAddress;
    uint32_t seed = 1;
};

// What main does next: go on, or end with this exit code.
constexpr int kGoOn = -1;

int ParseCommandLine(int argc, char **argv, CommandLine &cl)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument that follows the option. When there is none, the option's condition
        // fails, and the chain falls through to the unknown-or-incomplete branch.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // --help and --models end the run at once, so any options after them are never checked. A
        // repeated option keeps its last value.
        if (arg == "--help" || arg == "-h") {
            PrintUsage();
            return 0;
        } else if (arg == "--models") {
            for (const std::string &name : minersim::ModelNames())
                std::printf("%s\n", name.c_str());
            return 0;
        } else if (arg == "--farm" && value(cl.farmFile)) {
        } else if (arg == "--from" && value(cl.from)) {
        } else if (arg == "--model" && value(cl.model)) {
        } else if (arg == "--event-log" && value(cl.eventLog)) {
        } else if (arg == "--control" && value(cl.control)) {
        } else if (arg == "--count" && value(v)) {
            // atoi turns a non-number into 0, which BuildFarmConfig then treats as a missing
            // count.
            cl.count = std::atoi(v.c_str());
        } else if (arg == "--port" && value(v)) {
            long p = std::strtol(v.c_str(), nullptr, 10);
            if (p < 1 || p > 65535) {
                std::fprintf(stderr, "minersim: bad port %s\n", v.c_str());
                return 2;
            }
            cl.jsonPort = uint16_t(p);
            cl.portGiven = true;
        } else if (arg == "--report-to" && value(v)) {
            if (!SplitEndpoint(v, cl.reportAddress, cl.reportPort)) {
                std::fprintf(stderr, "minersim: --report-to needs ADDRESS:PORT\n");
                return 2;
            }
            cl.reportGiven = true;
        } else if (arg == "--hear" && value(v)) {
            if (!SplitEndpoint(v, cl.hearAddress, cl.hearPort)) {
                std::fprintf(stderr, "minersim: --hear needs ADDRESS:PORT\n");
                return 2;
            }
            cl.hearGiven = true;
        } else if (arg == "--abnormal" && value(v)) {
            if (!ParseShare(v.c_str(), cl.abnormal)) {
                std::fprintf(stderr, "minersim: --abnormal needs a share between 0 and 1\n");
                return 2;
            }
        } else if (arg == "--silent" && value(v)) {
            if (!ParseShare(v.c_str(), cl.silent)) {
                std::fprintf(stderr, "minersim: --silent needs a share between 0 and 1\n");
                return 2;
            }
        } else if (arg == "--seed" && value(v)) {
            cl.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
            cl.seedGiven = true;
        } else {
            std::fprintf(stderr, "minersim: unknown or incomplete option %s\n", arg.c_str());
            PrintUsage();
            return 2;
        }
    }
    return kGoOn;
}

// The farm file and the generated groups first, then the options that override them.
int BuildFarmConfig(const CommandLine &cl, minersim::FarmConfig &config)
{
    std::string error;
    if (!cl.farmFile.empty()) {
        if (!minersim::LoadFarmFile(cl.farmFile, config, &error)) {
            std::fprintf(stderr, "minersim: %s\n", error.c_str());
            return 1;
        }
    }
    if (cl.count > 0 || !cl.from.empty()) {
        // A count given without --from, or --from given without a count of at least 1, is a usage
        // error with exit code 2.
        if (cl.count < 1 || cl.from.empty()) {
            std::fprintf(stderr, "minersim: --count and --from go together\n");
            return 2;
        }
        if (!minersim::MakeFarmConfig(cl.count, cl.from, cl.model, cl.abnormal, config, &error)) {
            std::fprintf(stderr, "minersim: %s\n", error.c_str());
            return 1;
        }
    }
    // After the farm file and the generated group are applied, there must be at least one miner.
    // main relies on this when it prints the first miner's address.
    if (config.miners.empty()) {
        PrintUsage();
        return 2;
    }
    minersim::SilenceShare(config, 0, cl.silent);
    if (cl.portGiven)
        config.jsonPort = cl.jsonPort;
    if (cl.reportGiven) {
        config.reportAddress = cl.reportAddress;
        config.reportPort = cl.reportPort;
    }
    if (cl.hearGiven) {
        config.datagramAddress = cl.hearAddress;
        config.datagramPort = cl.hearPort;
    }
    if (cl.seedGiven)
        config.seed = cl.seed;
    if (!cl.eventLog.empty())
        config.eventLogPath = cl.eventLog;
    // "-" selects standard input as the control channel, so it never becomes a socket path.
    if (!cl.control.empty() && cl.control != "-")
        config.controlSocketPath = cl.control;
    return kGoOn;
}

void InstallSignalHandlers()
{
    // The zeroed sigaction has no SA_RESTART flag. A signal therefore interrupts the blocking poll
    // with an error, and the loop can check g_stop again.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed peer fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

// Until SIGINT or SIGTERM: with `stdinControl`, every line of standard input is a control
// line whose answer goes to standard output.
void ServeUntilSignalled(minersim::Farm &farm, bool stdinControl)
{
    std::string line;
    bool stdinOpen = stdinControl;
    while (!g_stop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // With no descriptor to watch, poll with an infinite timeout just sleeps until a signal
        // arrives. That is how the loop waits once standard input is not a control channel or has
        // closed.
        int ready = poll(&p, stdinOpen ? 1 : 0, -1);
        if (ready <= 0)
            continue; // a signal, or nothing to read
        char buf[1024];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of file or a read error stops the watching of standard input. Bytes of a last line
        // without a newline are never answered.
        if (n <= 0) {
            stdinOpen = false;
            continue;
        }
        line.append(buf, size_t(n));
        size_t nl;
        while ((nl = line.find('\n')) != std::string::npos) {
            std::string command = line.substr(0, nl);
            line.erase(0, nl + 1);
            // Each complete line is answered in order. Flushing makes the answer visible at once
            // to a program reading through a pipe.
            std::printf("%s\n", farm.Control(command).c_str());
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    CommandLine cl;
    if (int code = ParseCommandLine(argc, argv, cl); code != kGoOn)
        return code;
    minersim::FarmConfig config;
    if (int code = BuildFarmConfig(cl, config); code != kGoOn)
        return code;
    // The handlers are installed before the farm starts, so an early SIGINT or SIGTERM only sets
    // g_stop and does not end the process before Stop runs.
    InstallSignalHandlers();

    minersim::Farm farm(config);
    std::string error;
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "minersim: %s\n", error.c_str());
        return 1;
    }
    if (!farm.Notice().empty())
        std::fprintf(stderr, "minersim: %s\n", farm.Notice().c_str());
    std::printf("minersim: %zu miners listen from %s (JSON port %u, service port %u), reports to %s:%u\n",
                farm.MinerCount(), config.miners.front().address.c_str(), unsigned(config.jsonPort),
                unsigned(config.servicePort), config.reportAddress.c_str(), unsigned(config.reportPort));
    std::fflush(stdout);

    ServeUntilSignalled(farm, cl.control == "-");
    // The farm is stopped only after the loop ends, that is, after a signal.
    farm.Stop();
    std::printf("minersim: stopped\n");
    return 0;
}
