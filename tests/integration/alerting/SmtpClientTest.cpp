/*
 * Integration tests for CSmtp against a real aiosmtpd server and a scripted peer. Most tests start
 * a server with chosen options, fill the client with Account and add recipients and content. They
 * call Deliver through DeliverCode and compare the numeric code with what the server logged: auth
 * events show which mechanism succeeded, and mail events carry the envelope and raw data.
 * Certificates are made once per process by Certs. The scripted-peer tests feed replies that break
 * the protocol or add plain-text bytes after STARTTLS.
 */
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "MailPeers.h"
#include "alerting/Smtp.h"
#include "alerting/SmtpAuth.h"

using namespace std::chrono_literals;

namespace {

// A function-local static, so openssl runs once on first use and the files last until the process
// exits.
const TestCertificates &Certs()
{
    static TestCertificates certs;
    return certs;
}

// Turns Deliver's exception into its code; 0 means the mail went through without an ECSmtp being
// thrown.
int DeliverCode(CSmtp &smtp)
{
    try {
        smtp.Deliver();
        return 0;
    } catch (const ECSmtp &e) {
        return e.Code();
    }
}

class SmtpClientTest : public ::testing::Test {
protected:
    // Every fixture test needs the certificates, because Server adds them to any mode but plain.
    void SetUp() override { ASSERT_TRUE(Certs().ok) << "openssl could not make the test certificates"; }

    std::unique_ptr<AiosmtpdServer> Server(SmtpServerOptions options)
    {
        // Non-plain modes get the shared server certificate unless the caller supplied its own;
        // plain mode runs without one.
        if (options.mode != "plain" && options.cert.empty()) {
            options.cert = Certs().serverCert;
            options.key = Certs().serverKey;
        }
        auto server = std::make_unique<AiosmtpdServer>(options);
        // EXPECT rather than ASSERT, so the pointer is still returned; callers then ASSERT Started
        // themselves.
        EXPECT_TRUE(server->Started()) << server->StartError();
        return server;
    }

    // An account as the alert mail fills it, aimed at a loopback server.
    static void Account(CSmtp &smtp, int port, SmtpSecurity security,
                        const std::string &password = "secret-pass")
    {
        // Sets every value Deliver checks, so a test can blank one to provoke its error. The trust
        // file is the server certificate, so verification passes unless a test overrides it, and
        // each reply is awaited at most 5 s.
        smtp.SetServer("127.0.0.1", uint16_t(port));
        smtp.SetSecurityType(security);
        smtp.SetTrustFile(Certs().serverCert);
        smtp.SetLogin("farm@example.com");
        smtp.SetPassword(password);
        smtp.SetSenderMail("farm@example.com");
        smtp.SetSenderName("FarmPilot");
        smtp.SetSubject("test");
        smtp.SetWaitLimit(5s);
    }

    // With okOnly false, failed attempts are counted too, which the reuse test needs to show that
    // no second login took place.
    static std::vector<std::string> Mechanisms(const AiosmtpdServer &server, bool okOnly)
    {
        std::vector<std::string> out;
        for (const Json::Value &e : server.Events()) {
            if (e["event"].asString() == "auth" && (!okOnly || e["ok"].asBool()))
                out.push_back(e["mechanism"].asString());
        }
        return out;
    }
};

TEST_F(SmtpClientTest, MailArrivesWholeOverStartTlsWithLoginChosenOverPlain)
{
    auto server = Server({});
    ASSERT_TRUE(server->Started());
    testsupport::SandboxDir files;
    // The bytes i*7 modulo 256 include NUL and high values, so binary encoding is exercised. 200
    // bytes make three 54-byte chunks and one of 38.
    std::string attachment(200, '\0');
    for (size_t i = 0; i < attachment.size(); ++i)
        attachment[i] = char(i * 7);
    files.Write("report.bin", attachment);

    CSmtp smtp;
    Account(smtp, server->Port(), SmtpSecurity::StartTls);
    const std::string subject = "3\xb8\xf6\xc9\xe8\xb1\xb8"; // GBK bytes pass unchanged
    smtp.SetSubject(subject);
    smtp.SetCharSet("gbk");
    smtp.SetReplyTo("farm@example.com");
    smtp.SetXMailer("The Bat! (v3.02) Professional");
    smtp.AddTo("ops@example.com");
    smtp.AddRecipient("Boss", "boss@example.com");
    smtp.AddCc("", "cc@example.com");
    smtp.AddBcc("", "hidden@example.com");
    smtp.AddBodyLine("Hello,all");
    smtp.AddBodyLine("");
    // The received text must show this line with a single leading dot.
    smtp.AddBodyLine(".starts with a dot");
    // An embedded CRLF reaches the server as two body lines.
    smtp.AddBodyLine("two\r\nlines");
    smtp.AddAttachment(files.File("report.bin"));
    ASSERT_EQ(DeliverCode(smtp), 0) << smtp.LastReply();
    // A successful delivery leaves the connection open for reuse.
    EXPECT_TRUE(smtp.IsConnected());

    ASSERT_TRUE(server->WaitForMails(1));
    // The server offers LOGIN and PLAIN, and the only successful login used LOGIN.
    EXPECT_EQ(Mechanisms(*server, true), std::vector<std::string>{"LOGIN"});
    Json::Value mail = server->Mails()[0];
    EXPECT_EQ(mail["mail_from"].asString(), "farm@example.com");
    std::vector<std::string> rcpt;
    for (const Json::Value &r : mail["rcpt"])
        rcpt.push_back(r.asString());
    // The envelope includes the Bcc address even though the header below omits it.
    EXPECT_EQ(rcpt, (std::vector<std::string>{"ops@example.com", "boss@example.com", "cc@example.com",
                                              "hidden@example.com"}));

    const std::string data = AiosmtpdServer::HexDecode(mail["data_hex"].asString());
    const size_t split = data.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // Keeps the header's final CRLF so every expected line, each ending in CRLF, can be found,
    // including the last one.
    const std::string header = data.substr(0, split + 2);
    // Without a multiline flag, ^ anchors at the start, so Date must be the first header. The time
    // is followed directly by CRLF, so no zone is accepted.
    EXPECT_TRUE(std::regex_search(header, std::regex("^Date: [1-9][0-9]? [A-Z][a-z]{2} 20[0-9]{2} "
                                                     "[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\r\n")))
        << header;
    for (const std::string &line : std::vector<std::string>{
             "From: FarmPilot <farm@example.com>\r\n", "X-Mailer: The Bat! (v3.02) Professional\r\n",
             "Reply-To: farm@example.com\r\n", "X-Priority: 3 (Normal)\r\n",
             "To: <ops@example.com>,Boss<boss@example.com>\r\n", "Cc: <cc@example.com>\r\n",
             std::string("Subject: ") + subject + "\r\n", "MIME-Version: 1.0\r\n",
             "Content-Type: multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n"}) {
        EXPECT_NE(header.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(header.find("Bcc:"), std::string::npos) << "a Bcc line shows the blind copies to everyone";

    const std::string body = data.substr(split + 4);
    const std::string textPart = "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
                                 "Content-type: text/plain; charset=gbk\r\n"
                                 "Content-Transfer-Encoding: 7bit\r\n\r\n"
                                 "Hello,all\r\n\r\n.starts with a dot\r\ntwo\r\nlines\r\n";
    // rfind(x, 0) == 0 is a starts-with test: the body must open with the text part.
    EXPECT_EQ(body.rfind(textPart, 0), 0u) << body;
    // The file name is sent as an encoded word holding its base64 form.
    const std::string name = "=?UTF-8?B?" + Base64Encode("report.bin") + "?=";
    std::string filePart = "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
                           "Content-Type: application/x-msdownload; name=\"" +
                           name +
                           "\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=\"" +
                           name + "\"\r\n\r\n";
    // Each 54-byte chunk encodes to 72 characters, so 200 bytes give three 72-character lines and
    // a final one of 52.
    for (size_t at = 0; at < attachment.size(); at += 54)
        filePart += Base64Encode(attachment.substr(at, 54)) + "\r\n";
    filePart += "\r\n--__MESSAGE__ID__54yg6f6h6y456345--\r\n\r\n";
    EXPECT_EQ(body.substr(textPart.size()), filePart);
}

TEST_F(SmtpClientTest, EmptyBodyIsOneBlankLineAndTheConnectionIsReused)
{
    auto server = Server({});
    ASSERT_TRUE(server->Started());
    CSmtp smtp;
    Account(smtp, server->Port(), SmtpSecurity::StartTls);
    smtp.AddTo("ops@example.com");
    // Both deliveries use the same object; a single auth event across them shows the open
    // connection was reused without logging in again.
    ASSERT_EQ(DeliverCode(smtp), 0) << smtp.LastReply();
    ASSERT_EQ(DeliverCode(smtp), 0) << smtp.LastReply();
    ASSERT_TRUE(server->WaitForMails(2));
    EXPECT_EQ(Mechanisms(*server, false).size(), 1u) << "the second mail logged in again";
    const std::string data = AiosmtpdServer::HexDecode(server->Mails()[0]["data_hex"].asString());
    // With no body line and no charset set, the text part declares US-ASCII and holds one line
    // containing only a space.
    const std::string tail = "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n\r\n \r\n\r\n";
    ASSERT_GE(data.size(), tail.size());
    EXPECT_EQ(data.substr(data.size() - tail.size()), tail);
}

TEST_F(SmtpClientTest, EachLoginMethodIsAcceptedByTheServersOwnCheck)
{
    struct Row {
        const char *mechanisms;
        const char *mode;
        std::string password;
        std::string realm;
        const char *chosen;
    };
    // Each row gives the offered mechanisms and the one that must succeed. Together with the first
    // test they require the order LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5 when several are offered.
    const Row rows[] = {
        {"PLAIN,CRAM-MD5", "implicit", "secret-pass", "", "PLAIN"},
        {"CRAM-MD5,DIGEST-MD5", "starttls", "secret-pass", "", "CRAM-MD5"},
        {"CRAM-MD5", "starttls", std::string(80, 'k'), "", "CRAM-MD5"}, // key longer than a block
        {"DIGEST-MD5", "starttls", "secret-pass", "farmtest", "DIGEST-MD5"},
        {"DIGEST-MD5", "implicit", "secret-pass", "", "DIGEST-MD5"}, // challenge without realm
    };
    for (const Row &row : rows) {
        // Failures inside the loop are labelled with the row.
        SCOPED_TRACE(std::string(row.mechanisms) + " " + row.mode + " realm=" + row.realm);
        SmtpServerOptions options;
        options.mode = row.mode;
        options.mechanisms = row.mechanisms;
        options.password = row.password;
        options.realm = row.realm;
        // A fresh server per row, so Mechanisms and WaitForMails(1) see only this row's events.
        auto server = Server(options);
        ASSERT_TRUE(server->Started());
        CSmtp smtp;
        Account(smtp, server->Port(),
                std::string(row.mode) == "implicit" ? SmtpSecurity::ImplicitTls : SmtpSecurity::StartTls,
                row.password);
        smtp.AddTo("ops@example.com");
        EXPECT_EQ(DeliverCode(smtp), 0) << smtp.LastReply();
        EXPECT_EQ(Mechanisms(*server, true), std::vector<std::string>{row.chosen});
        EXPECT_TRUE(server->WaitForMails(1));
    }
}

TEST_F(SmtpClientTest, WrongPasswordEndsTheMailWithTheMethodsError)
{
    struct Row {
        const char *mechanisms;
        int code;
    };
    for (const Row &row :
         {Row{"LOGIN,PLAIN", 406}, Row{"PLAIN", 302}, Row{"CRAM-MD5", 406}, Row{"DIGEST-MD5", 306}}) {
        SCOPED_TRACE(row.mechanisms);
        SmtpServerOptions options;
        options.mechanisms = row.mechanisms;
        auto server = Server(options);
        ASSERT_TRUE(server->Started());
        CSmtp smtp;
        Account(smtp, server->Port(), SmtpSecurity::StartTls, "wrong-pass");
        smtp.AddTo("ops@example.com");
        EXPECT_EQ(DeliverCode(smtp), row.code);
        // A failed login leaves the client disconnected, and no mail reaches the server.
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_TRUE(server->Mails().empty());
    }
    EXPECT_EQ(CSmtp::ErrorText(406), "Bad login or password");
}

TEST_F(SmtpClientTest, StartTlsIsRequiredAndNeverSkipped)
{
    SmtpServerOptions options;
    options.mode = "plain";
    auto server = Server(options);
    ASSERT_TRUE(server->Started());
    CSmtp smtp;
    Account(smtp, server->Port(), SmtpSecurity::StartTls);
    smtp.AddTo("ops@example.com");
    // A plain-mode server offers no STARTTLS, so a client that requires it ends with 416 before
    // any login or mail is logged.
    EXPECT_EQ(DeliverCode(smtp), 416);
    EXPECT_TRUE(server->Events().empty());

    // The same server without a security requirement takes the mail in plain text.
    CSmtp plain;
    // With security None the same server takes the mail, showing that the 416 came from the
    // client's requirement.
    Account(plain, server->Port(), SmtpSecurity::None);
    plain.AddTo("ops@example.com");
    EXPECT_EQ(DeliverCode(plain), 0) << plain.LastReply();
    EXPECT_TRUE(server->WaitForMails(1));
}

TEST_F(SmtpClientTest, CertificateThatDoesNotProveTheServerEndsTheMail)
{
    struct Row {
        const char *label;
        const char *mode;
        std::string cert, key, trust;
    };
    const Row rows[] = {
        {"self-signed without the trust setting", "starttls", Certs().serverCert, Certs().serverKey, ""},
        {"certificate for another name", "starttls", Certs().otherCert, Certs().otherKey, Certs().otherCert},
        {"implicit TLS, self-signed", "implicit", Certs().serverCert, Certs().serverKey, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        SmtpServerOptions options;
        options.mode = row.mode;
        options.cert = row.cert;
        options.key = row.key;
        auto server = Server(options);
        ASSERT_TRUE(server->Started());
        CSmtp smtp;
        Account(smtp, server->Port(),
                std::string(row.mode) == "implicit" ? SmtpSecurity::ImplicitTls : SmtpSecurity::StartTls);
        // Replaces the trust file Account set with the row's value.
        smtp.SetTrustFile(row.trust);
        smtp.AddTo("ops@example.com");
        EXPECT_EQ(DeliverCode(smtp), 414);
        EXPECT_TRUE(server->Events().empty()) << "no login and no mail without a proven server";
    }
}

TEST_F(SmtpClientTest, AttachmentSizeLimitAndMissingFile)
{
    testsupport::SandboxDir files;
    // Sparse files: the size check reads sizes, not contents.
    std::filesystem::resize_file((files.Write("a.bin", ""), files.File("a.bin")), 20000000);
    std::filesystem::resize_file((files.Write("b.bin", ""), files.File("b.bin")), 6215423);
    // 20,000,000 + 6,215,423 = 26,215,423 bytes pass and the total is returned; one byte more,
    // 26,215,424, throws 405.
    EXPECT_EQ(CSmtp::CheckAttachments({files.File("a.bin"), files.File("b.bin")}), 26215423u);
    std::filesystem::resize_file(files.File("b.bin"), 6215424);
    try {
        CSmtp::CheckAttachments({files.File("a.bin"), files.File("b.bin")});
        ADD_FAILURE() << "26,215,424 bytes passed";
    } catch (const ECSmtp &e) {
        EXPECT_EQ(e.Code(), 405);
    }

    auto server = Server({});
    ASSERT_TRUE(server->Started());
    struct Row {
        std::string path;
        int code;
    };
    // The rows cover b.bin at the size that pushes the pair over the limit (405), a missing file
    // (404) and the sandbox directory itself (404). The empty event log afterwards shows that none
    // of them reached a login or a mail.
    for (const Row &row : {Row{files.File("b.bin"), 405}, Row{files.File("missing.bin"), 404},
                           Row{files.Path().string(), 404}}) {
        SCOPED_TRACE(row.path);
        CSmtp smtp;
        Account(smtp, server->Port(), SmtpSecurity::StartTls);
        smtp.AddTo("ops@example.com");
        smtp.AddAttachment(files.File("a.bin"));
        smtp.AddAttachment(row.path);
        EXPECT_EQ(DeliverCode(smtp), row.code);
    }
    EXPECT_TRUE(server->Events().empty());
}

TEST_F(SmtpClientTest, MissingAccountValuesAndUnknownServer)
{
    auto server = Server({});
    ASSERT_TRUE(server->Started());
    struct Row {
        const char *label;
        std::function<void(CSmtp &)> change;
        int code;
    };
    // Each row blanks one value after Account filled the rest, and each blanked value has its own
    // code.
    const Row rows[] = {
        {"no login", [](CSmtp &s) { s.SetLogin(""); }, 204},
        {"no password", [](CSmtp &s) { s.SetPassword(""); }, 205},
        {"no sender", [](CSmtp &s) { s.SetSenderMail(""); }, 201},
        {"no server", [](CSmtp &s) { s.SetServer("", 25); }, 105},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        CSmtp smtp;
        Account(smtp, server->Port(), SmtpSecurity::StartTls);
        smtp.AddTo("ops@example.com");
        row.change(smtp);
        EXPECT_EQ(DeliverCode(smtp), row.code);
    }
    // A client with no recipient at all ends with 203.
    CSmtp noRecipient;
    Account(noRecipient, server->Port(), SmtpSecurity::StartTls);
    EXPECT_EQ(DeliverCode(noRecipient), 203);
    EXPECT_TRUE(server->Mails().empty());
}

// What a real server will not do, from a peer of our own.

std::string Ehlo(const std::string &extra = "")
{
    // Builds a multi-line EHLO reply; extra lines go between the first line and the closing "250
    // HELP", whose space after the code ends the reply.
    return "250-peer.local\r\n" + extra + "250 HELP\r\n";
}

TEST(SmtpScriptedPeer, RepliesThatBreakTheProtocolEndTheMail)
{
    struct Row {
        const char *label;
        ScriptedSmtpPeer::Script script;
        int code;
    };
    const Row rows[] = {
        {"multi-line EHLO split across reads is read whole",
         [](int s) {
             ScriptedSmtpPeer::Send(s, "220 peer\r\n");
             ScriptedSmtpPeer::ReadLine(s);
             // The reply arrives in four pieces with pauses, splitting a reply code and a CRLF, so
             // the client must keep reading until the final line. Only then does it send MAIL
             // FROM, which this script refuses with 550, expected as 300.
             for (const char *piece : {"250-peer.local\r\n25", "0-SIZE 1000\r", "\n250 HELP", "\r\n"}) {
                 std::this_thread::sleep_for(30ms);
                 ScriptedSmtpPeer::Send(s, piece);
             }
             if (ScriptedSmtpPeer::ReadLine(s).rfind("MAIL FROM:<farm@example.com>", 0) == 0)
                 ScriptedSmtpPeer::Send(s, "550 5.7.1 refused here\r\n");
             ScriptedSmtpPeer::ReadLine(s, 1000ms);
         },
         300},
        {"reply code that is not three digits",
         [](int s) {
             // A greeting whose code contains a letter.
             ScriptedSmtpPeer::Send(s, "2x0 peer\r\n");
             ScriptedSmtpPeer::ReadLine(s, 1000ms);
         },
         402},
        {"multi-line reply that never ends",
         [](int s) {
             // Up to 200 continuation lines of 104 bytes each, about 20 KB, with no final line,
             // expected as 408 like the single 20,000-byte line below.
             std::string line = "220-" + std::string(100, 'x') + "\r\n";
             for (int i = 0; i < 200 && ScriptedSmtpPeer::Send(s, line); ++i) {
             }
         },
         408},
        {"reply longer than the buffer in one line",
         [](int s) { ScriptedSmtpPeer::Send(s, "220 " + std::string(20000, 'y')); }, 408},
        {"server closes mid-reply",
         [](int s) {
             ScriptedSmtpPeer::Send(s, "220 peer\r\n");
             ScriptedSmtpPeer::ReadLine(s);
             // Sends half of a multi-line reply; the script then returns, and the peer closes the
             // connection.
             ScriptedSmtpPeer::Send(s, "250-peer.local\r\n250-SIZE");
         },
         400},
        {"server stalls past the time-out",
         [](int s) {
             ScriptedSmtpPeer::Send(s, "220 peer\r\n");
             ScriptedSmtpPeer::ReadLine(s);         // EHLO, never answered
             ScriptedSmtpPeer::ReadLine(s, 3000ms); // until the client gives up
         },
         402},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        ScriptedSmtpPeer peer(row.script);
        CSmtp smtp;
        smtp.SetServer("127.0.0.1", uint16_t(peer.Port()));
        smtp.SetSenderMail("farm@example.com");
        // The 500 ms wait limit keeps the stalling row short; the peer reads for up to 3 s, so the
        // client gives up first.
        smtp.SetWaitLimit(500ms);
        smtp.AddTo("ops@example.com");
        EXPECT_EQ(DeliverCode(smtp), row.code) << smtp.LastReply();
        // Every one of these failures leaves the client disconnected.
        EXPECT_FALSE(smtp.IsConnected());
    }
}

// A man in the middle appends a plain-text reply to the STARTTLS go-ahead; after the
// handshake the genuine server refuses EHLO. Had the appended reply been taken as the
// answer to EHLO, the client would go on to MAIL FROM.
TEST(SmtpScriptedPeer, PlainTextPipelinedAfterStartTlsIsNeverAReply)
{
    const TestCertificates &certs = Certs();
    ASSERT_TRUE(certs.ok);
    std::atomic<bool> sawMailFrom{false};
    std::atomic<bool> handshook{false};
    ScriptedSmtpPeer peer([&](int s) {
        ScriptedSmtpPeer::Send(s, "220 peer\r\n");
        ScriptedSmtpPeer::ReadLine(s);
        ScriptedSmtpPeer::Send(s, Ehlo("250-STARTTLS\r\n"));
        if (ScriptedSmtpPeer::ReadLine(s) != "STARTTLS\r\n")
            return;
        // The go-ahead and an extra 250 line arrive in one plain-text write, before the handshake.
        // A client that kept the extra line would take it as the EHLO answer.
        ScriptedSmtpPeer::Send(s, "220 go ahead\r\n250 injected\r\n");
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, certs.serverCert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, certs.serverKey.c_str(), SSL_FILETYPE_PEM);
        SSL *ssl = SSL_new(ctx);
        timeval tv{3, 0};
        // A 3 s receive timeout keeps the SSL reads from blocking this thread forever if the
        // client stops talking.
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL_set_fd(ssl, s);
        if (SSL_accept(ssl) == 1) {
            handshook = true;
            char buffer[512];
            std::string in;
            // Reads the encrypted EHLO up to its newline.
            while (in.find('\n') == std::string::npos) {
                int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                in.append(buffer, size_t(n));
            }
            // Refuses EHLO; a MAIL FROM arriving after this would show the client had used the
            // extra plain-text 250 instead.
            const char refuse[] = "554 5.7.0 not you\r\n";
            SSL_write(ssl, refuse, int(sizeof refuse - 1));
            in.clear();
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n > 0 && std::string(buffer, size_t(n)).find("MAIL FROM") != std::string::npos)
                sawMailFrom = true;
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    });
    CSmtp smtp;
    smtp.SetServer("127.0.0.1", uint16_t(peer.Port()));
    smtp.SetSecurityType(SmtpSecurity::StartTls);
    smtp.SetTrustFile(certs.serverCert);
    smtp.SetSenderMail("farm@example.com");
    smtp.SetWaitLimit(2s);
    smtp.AddTo("ops@example.com");
    int code = DeliverCode(smtp);
    // Either the EHLO refusal (301) or a TLS failure (414) is accepted; the requirement is that
    // MAIL FROM never arrives.
    EXPECT_TRUE(code == 301 || code == 414) << code;
    EXPECT_FALSE(sawMailFrom);
    // A 301 can only follow the refusal sent over TLS, so the peer must have completed the
    // handshake.
    if (code == 301) {
        EXPECT_TRUE(handshook);
    }
}

} // namespace
