/*
 * Runs the `api` command: sends one command, with an optional parameter, to one miner's API port
 * from config.ini and prints the raw reply. The reply is written to standard output before it is
 * parsed, so even a reply that is not JSON, or has no STATUS envelope, still reaches the operator.
 * The exit code then says which case it was: 0 for a good reply, 1 for a failure, 2 for a usage
 * error.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSinks.h"
#include "cli/Command.h"
#include "cli/Ipv4Argument.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "net/ApiClient.h"
#include "net/ApiJson.h"

namespace {

// A headless exchange may meet a peer that trickles its reply; bound the whole read.
constexpr std::chrono::milliseconds kCliReplyDeadline{10000};

// Text for a failed exchange; Ok falls through to the generic "failed".
const char *FailureText(ApiExchangeStatus status)
{
    switch (status) {
    case ApiExchangeStatus::ConnectFailed:
        return "cannot connect";
    case ApiExchangeStatus::SendFailed:
        return "request not sent";
    case ApiExchangeStatus::NothingReceived:
        return "no reply";
    case ApiExchangeStatus::Ok:
        break;
    }
    return "failed";
}

int RunApi(CliOptions &options)
{
    // Only ADDRESS COMMAND [PARAMETER] is accepted; two or three arguments, anything else exits 2.
    if (options.args.size() < 2 || options.args.size() > 3) {
        PrintUsage();
        return 2;
    }
    const std::string &address = options.args[0];
    const std::string &command = options.args[1];
    // A missing parameter goes to the exchange as an empty string.
    const std::string parameter = options.args.size() == 3 ? options.args[2] : std::string();
    if (!CheckIpv4Argument("api", address))
        return 2;

    LiveSettings live;
    std::vector<NetworkSegment> segments;
    ReadWindowSettings(IniFile(ResolveIniPath(options.configPath)), live, segments);

    CliLogSink log(options.debug);
    CliPrompt prompt(options.assumeYes);
    NetContext context{log, prompt};
    ApiReplyBuffer buffer;
    ApiExchangeResult result =
        ApiStatusExchange(context, address.c_str(), ApiPortFromSetting(live.listenPort),
                          ConnectTimeout::FromMilliseconds(live.timeout), command, parameter, buffer,
                          {kApiTimeoutMs, kCliReplyDeadline});
    // On failure only standard error gets a line, with the status text and the system error
    // number, and the exit code is 1.
    if (!result.Ok()) {
        std::fprintf(stderr, "%s: %s (error %d)\n", address.c_str(), FailureText(result.status),
                     result.systemError);
        return 1;
    }
    std::string_view text = buffer.Text();
    // The whole reply is written with a newline added, before any check of its content.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    Json::Value root;
    if (!ParseApiReply(text, root)) {
        std::fprintf(stderr, "%s: reply is not JSON\n", address.c_str());
        return 1;
    }
    if (!HasStatusEnvelope(root)) {
        std::fprintf(stderr, "%s: reply has no STATUS\n", address.c_str());
        return 1;
    }
    return 0;
}

const CliCommandRegistrar kRegistrar("api", "api ADDRESS COMMAND [PARAMETER]", RunApi);

} // namespace
