/*
 * Turns the [MAIL] section of the settings file into a MailAccount, replacing out-of-range numbers
 * with defaults and resolving a relative trust file, and copies an account's values onto a CSmtp
 * before a message is built and sent. ReadMailAccount reads the file afresh on each call.
 */
#include "alerting/MailAccount.h"

#include "core/SettingsStore.h"

MailAccount ReadMailAccount(const IniFile &ini)
{
    const IniDocument doc = ini.Read();
    MailAccount account;
    account.host = doc.GetString(IniKey::kMail, IniKey::kMailHost, "", kTextBuffer);
    int port = doc.GetInt(IniKey::kMail, IniKey::kMailPort, 25);
    // Example: a stored port of 0 or 70000 becomes 25, while 587 passes through unchanged.
    account.port = uint16_t(port >= 1 && port <= 65535 ? port : 25);
    int security = doc.GetInt(IniKey::kMail, IniKey::kMailSecurity, 1);
    // The values 0, 1 and 2 map onto SmtpSecurity by number.
    account.security = security >= 0 && security <= 2 ? SmtpSecurity(security) : SmtpSecurity::StartTls;
    account.login = doc.GetString(IniKey::kMail, IniKey::kMailLogin, "", kTextBuffer);
    account.password = doc.GetString(IniKey::kMail, IniKey::kMailPassword, "", kTextBuffer);
    account.senderMail = doc.GetString(IniKey::kMail, IniKey::kMailSender, "", kTextBuffer);
    account.senderName = doc.GetString(IniKey::kMail, IniKey::kMailSenderName, "FarmPilot", kTextBuffer);
    std::string trust = doc.GetString(IniKey::kMail, IniKey::kMailTrustFile, "", kPathBuffer);
    // An empty CAFILE stays empty, and CSmtp then verifies against the default trust store alone.
    account.trustFile = trust.empty() ? trust : ResolveSettingsFilePath(ini.Path(), trust);
    return account;
}

void ApplyMailAccount(CSmtp &smtp, const MailAccount &account)
{
    smtp.SetServer(account.host, account.port);
    smtp.SetSecurityType(account.security);
    // Authentication is always requested, but CSmtp still skips it when the server's EHLO offers
    // no AUTH.
    smtp.SetAuthenticate(true);
    smtp.SetTrustFile(account.trustFile);
    smtp.SetLogin(account.login);
    smtp.SetPassword(account.password);
    smtp.SetSenderName(account.senderName);
    smtp.SetSenderMail(account.From());
    smtp.SetReplyTo(account.From());
}
