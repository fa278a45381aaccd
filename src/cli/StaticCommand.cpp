/*
 * Sets a static address, mask, gateway and DNS server on the single miner reached at --target.
 * RunStatic removes --target and the optional --service-port from the arguments, checks the target
 * and the four positional values as IPv4, and stores them in StaticAddressValues. It then hands
 * them to SetStaticAddress through a DeviceCommandContext. Usage and format errors return 2, and a
 * failed change returns 1.
 */
#include <cstdio>
#include <cstdlib>

#include "cli/CliSettings.h"
#include "cli/CliSinks.h"
#include "cli/CliTargets.h"
#include "cli/Command.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "operations/StaticAddress.h"

namespace {

// farmpilot-cli static ADDRESS MASK GATEWAY DNS --target IP: gives the miner now at IP a
// static address. Nothing checks the four values beyond their form, as in the dialog.
int RunStatic(CliOptions &options)
{
    std::string target, portText;
    bool targetGiven = false, portGiven = false;
    int servicePort = 0;
    // Both options are taken out before the count is checked, so exactly the four addresses must
    // remain. A missing --target is a usage error.
    if (!TakeCliOption(options.args, "--target", target, targetGiven) ||
        !TakeCliOption(options.args, "--service-port", portText, portGiven) || !targetGiven ||
        options.args.size() != 4) {
        PrintUsage();
        return 2;
    }
    if (portGiven && !ParseCliPort(portText, servicePort)) {
        PrintUsage();
        return 2;
    }
    LoadCliAppSettings(options);
    if (!IsDottedIpv4(target)) {
        std::fprintf(stderr, "%s%s\n", target.c_str(),
                     std::string(Tr(": not an IPv4 address", "：不是IPv4地址")).c_str());
        return 2;
    }
    StaticAddressValues values;
    // The array maps positional order to fields: args[0] is the address, args[1] the mask, args[2]
    // the gateway and args[3] the DNS server. The first bad value stops the run.
    uint32_t *fields[] = {&values.address, &values.mask, &values.gateway, &values.dns};
    for (size_t i = 0; i < 4; ++i) {
        if (!ParseIpv4(options.args[i], *fields[i])) {
            std::fprintf(stderr, "%s%s\n", options.args[i].c_str(),
                         std::string(Tr(": not an IPv4 address", "：不是IPv4地址")).c_str());
            return 2;
        }
    }
    CliLogSink log(options.debug);
    CliPrompt prompt(options.assumeYes);
    DeviceCommandContext context{NetContext{log, prompt, servicePort}};
    // Returns 0 when SetStaticAddress reports success and 1 otherwise.
    return SetStaticAddress(context, target, values) ? 0 : 1;
}

const CliCommandRegistrar
    kRegistrar("static", "static ADDRESS MASK GATEWAY DNS --target IP [--service-port PORT]", RunStatic);

} // namespace
