#pragma once

#include <string>

#include "alerting/Smtp.h"
#include "core/IniFile.h"

// The account the alert mail is sent with: the [MAIL] section of config.ini. The defaults
// name no server, so a fresh installation contacts nothing until the operator fills it in.
struct MailAccount {
    std::string host; // empty: no mail server configured
    uint16_t port = 25;
    SmtpSecurity security = SmtpSecurity::StartTls;
    std::string login;
    std::string password;
    std::string senderMail; // empty: the login
    std::string senderName = "FarmPilot";
    std::string trustFile; // absolute, or empty

    // The address the mail comes from and replies go to.
    std::string From() const { return senderMail.empty() ? login : senderMail; }
};

// Reads the section. A port outside 1..65535 reads as 25; a security type other than 0, 1
// or 2 as STARTTLS, so a damaged value never turns encryption off. A relative CAFILE is
// taken relative to the directory of config.ini.
MailAccount ReadMailAccount(const IniFile &ini);

// Fills the server, security, login and sender values of a CSmtp from the account, with
// authentication on.
void ApplyMailAccount(CSmtp &smtp, const MailAccount &account);
