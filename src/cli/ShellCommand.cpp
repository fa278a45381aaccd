/*
 * Sends one command text to the device service at an IPv4 address and copies the reply body to
 * stdout. RunShell first removes an optional --service-port pair and then requires exactly two
 * arguments: the address and the command text. RunDeviceCommandExchange performs the exchange. A
 * transport failure is reported with a fixed reason from FailureText, and an unsuccessful reply is
 * reported with its status field. Usage errors return 2 and exchange failures return 1.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CliSinks.h"
#include "cli/Command.h"
#include "cli/Ipv4Argument.h"
#include "core/TextFormat.h"
#include "net/ServiceExchange.h"

namespace {

// --service-port N: a simulated farm may serve the device service on another port.
bool TakeServicePort(CliOptions &options, int &port)
{
    // Only the first "--service-port" is handled. A second one stays in args, so the count check
    // in RunShell then fails.
    for (size_t i = 0; i < options.args.size(); ++i) {
        if (options.args[i] != "--service-port")
            continue;
        if (i + 1 >= options.args.size())
            return false;
        char *end = nullptr;
        long value = std::strtol(options.args[i + 1].c_str(), &end, 10);
        // An empty value leaves end at '\0' with value 0, and the lower bound rejects it.
        if (*end != '\0' || value < 1 || value > 65535)
            return false;
        port = static_cast<int>(value);
        // The flag and its value are both erased, so the remaining count is exactly the positional
        // arguments.
        options.args.erase(options.args.begin() + static_cast<long>(i),
                           options.args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    // Without the option, port keeps the value the caller set.
    return true;
}

const char *FailureText(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::BadRequest:
        return "command empty or longer than 1023 bytes";
    case ServiceFailure::ConnectFailed:
        return "cannot connect to the device service";
    case ServiceFailure::SendFailed:
        return "request not sent";
    case ServiceFailure::ReceiveFailed:
        return "no reply";
    case ServiceFailure::None:
        break;
    }
    // ServiceFailure::None, and any value not listed above, fall through to the generic text.
    return "failed";
}

int RunShell(CliOptions &options)
{
    // When --service-port is absent, 0 is what goes into NetContext.
    int port = 0;
    if (!TakeServicePort(options, port) || options.args.size() != 2) {
        PrintUsage();
        return 2;
    }
    const std::string &address = options.args[0];
    if (!CheckIpv4Argument("shell", address))
        return 2;
    CliLogSink log(options.debug);
    CliPrompt prompt(options.assumeYes);
    NetContext context{log, prompt, port};
    ServiceExchangeResult result = RunDeviceCommandExchange(context, address, options.args[1]);
    if (result.failure != ServiceFailure::None) {
        std::fprintf(stderr, "%s: %s\n", address.c_str(), FailureText(result.failure));
        return 1;
    }
    if (!result.reply.IsSuccess()) {
        // The status is the miner's text: it reaches the terminal without control characters.
        std::string status = WithoutControlCharacters(
            std::string_view(reinterpret_cast<const char *>(result.reply.bytes.data()) + 8, 3));
        // The status is shown only when at least 11 bytes arrived, that is, when offsets 8 to 10
        // were received. Otherwise the quotes are empty.
        std::fprintf(stderr, "%s: command failed (status \"%s\", %zu bytes)\n", address.c_str(),
                     result.reply.received >= 11 ? status.c_str() : "", result.reply.received);
        return 1;
    }
    std::string output = result.reply.BodyText();
    // fwrite copies the body byte for byte, including any embedded NUL bytes, and adds no newline.
    std::fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}

const CliCommandRegistrar kRegistrar("shell", "shell ADDRESS COMMAND-TEXT [--service-port PORT]", RunShell);

} // namespace
