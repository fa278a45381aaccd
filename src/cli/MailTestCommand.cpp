/*
 * Sends one test mail through the configured SMTP account. Options are refused as usage errors. A
 * missing host or an empty recipient list exits with 1. A delivery error prints the server's last
 * reply and the error text, then returns 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "alerting/Inspection.h"
#include "alerting/MailAccount.h"
#include "alerting/Smtp.h"
#include "cli/CliSession.h"
#include "cli/CliSettings.h"
#include "cli/Command.h"
#include "core/IniFile.h"
#include "core/PeerText.h"
#include "core/SettingsStore.h"

namespace {

// farmpilot-cli mail-test [ADDRESS...]: one test mail through the account of the [MAIL]
// section, to the addresses given or else to MAILS. Exit code 0 only when the server took it.
int RunMailTest(CliOptions &options)
{
    for (const std::string &arg : options.args) {
        // Any word starting with "--" counts as an unknown option, and every other word is taken
        // as a recipient.
        if (arg.rfind("--", 0) == 0) {
            PrintUsage();
            return 2;
        }
    }
    CliSession session(options, LoadCliAppSettings(options));
    const AppSettings &app = session.app.App();
    const LiveSettings &live = session.app.Settings();
    const MailAccount account = ReadMailAccount(session.app.Ini());
    if (account.host.empty()) {
        std::fprintf(stderr, "mail-test: no mail server is configured: set %s in the [%s] section of %s\n",
                     IniKey::kMailHost, IniKey::kMail, app.iniPath.c_str());
        return 1;
    }
    // Addresses given on the command line replace MAILS entirely; MAILS is used only when no
    // address was given.
    std::vector<std::string> recipients = options.args;
    if (recipients.empty())
        recipients = SplitMailRecipients(live.mails);
    if (recipients.empty()) {
        std::fprintf(stderr, "mail-test: no recipient: MAILS is empty and no address was given\n");
        return 1;
    }
    try {
        CSmtp smtp;
        ApplyMailAccount(smtp, account);
        // Subject, mailer header and body are fixed, so only the account and the recipients come
        // from settings.
        smtp.SetSubject("FarmPilot test mail");
        smtp.SetXMailer("The Bat! (v3.02) Professional");
        for (const std::string &to : recipients)
            smtp.AddTo(to.c_str());
        smtp.AddBodyLine("Hello,all");
        smtp.AddBodyLine("");
        smtp.AddBodyLine("This test mail shows that FarmPilot can send its inspection alerts.");
        try {
            smtp.Deliver();
        } catch (const ECSmtp &) {
            if (!smtp.LastReply().empty())
                std::fprintf(stderr, "mail-test: the server's last reply: %s\n",
                             PeerText(smtp.LastReply()).c_str());
            throw;
        }
    } catch (const ECSmtp &e) {
        std::fprintf(stderr, "mail-test: Send mail Error %s\n", CSmtp::ErrorText(e.Code()).c_str());
        return 1;
    }
    // This line is reached only when Deliver returned without throwing.
    std::printf("mail-test: the test mail went to %zu recipient(s) through %s:%u\n", recipients.size(),
                account.host.c_str(), unsigned(account.port));
    return 0;
}

const CliCommandRegistrar kRegistrar("mail-test", "mail-test [ADDRESS...]", RunMailTest);

} // namespace
