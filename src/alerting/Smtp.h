#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small SMTP client for the alert mail: one plain-text message, optionally with file
// attachments, through one server, with STARTTLS or implicit TLS and the LOGIN, PLAIN,
// CRAM-MD5 and DIGEST-MD5 logins. Every failure is an ECSmtp carrying a numeric code;
// ErrorText turns it into the operator's text.
//
// One object is used by one thread at a time; objects share nothing but OpenSSL's
// process-wide initialisation. Every call blocks for at most the time-outs of the
// protocol step it runs (capped by SetWaitLimit).

// Error codes. The numbers are what operators and the log know them by.
namespace SmtpError {
enum : int {
    WsaInit = 100,
    WsaVersion = 101,
    SendFailed = 102,
    RecvFailed = 103,
    ConnectFailed = 104,
    UnknownServer = 105,
    BadSocket = 106,
    HostName = 107,
    ReadyWaitFailed = 109,
    NonBlocking = 108,
    BadIpv4 = 110,
    NoHeader = 200,
    NoSender = 201,
    NoSubject = 202,
    NoRecipient = 203,
    NoLogin = 204,
    NoPassword = 205,
    BadLogin = 206,
    BadDigestChallenge = 207,
    DigestNoServerName = 208,
    NoRecipientMail = 209,
    MailFrom = 300,
    Ehlo = 301,
    AuthPlain = 302,
    AuthLogin = 303,
    AuthCramMd5 = 304,
    AuthDigestMd5 = 305,
    DigestResponse = 306,
    Data = 307,
    Quit = 308,
    RcptTo = 309,
    MessageBody = 310,
    ServerClosed = 400,
    NotReady = 401,
    NotResponding = 402,
    ConnectTimedOut = 403,
    NoAttachment = 404,
    TooBig = 405,
    BadPassword = 406,
    LoginRejected = 407,
    NoMemory = 408,
    ClockError = 409,
    RecvBufEmpty = 410,
    SendBufEmpty = 411,
    LineOutOfRange = 412,
    StartTls = 413,
    Ssl = 414,
    DataBlock = 415,
    NoStartTls = 416,
    NoAuthLogin = 417,
};
}

class ECSmtp : public std::exception {
public:
    explicit ECSmtp(int code) : m_code(code) {}
    int Code() const { return m_code; }
    const char *what() const noexcept override;

private:
    int m_code;
};

enum class SmtpSecurity : int {
    None = 0,        // plain text throughout
    StartTls = 1,    // plain greeting, then STARTTLS; never continues without TLS
    ImplicitTls = 2, // TLS from the first byte
    Keep = 3,        // leaves the current setting
};

// One protocol step: how long its command may take to go out, how long its reply may take
// to arrive, the reply code that means success and the error raised on any other.
struct SmtpStep {
    int sendSeconds;
    int replySeconds;
    int replyCode; // 0: no reply is read
    int error;
};

// Attachments above this total are refused before anything is sent (25,600 KiB).
constexpr uint64_t kSmtpMaxAttachmentBytes = 25600ull * 1024 + 1023;

class CSmtp {
public:
    CSmtp(); // reads the local host name (107) and allocates the receive buffer (408)
    ~CSmtp();
    CSmtp(const CSmtp &) = delete;
    CSmtp &operator=(const CSmtp &) = delete;

    static std::string ErrorText(int code);

    void SetServer(std::string host, uint16_t port); // port 0: the system's "mail" port or 25
    void SetSecurityType(SmtpSecurity type);
    void SetAuthenticate(bool on) { m_authenticate = on; }
    void SetLogin(std::string login) { m_login = std::move(login); }
    void SetPassword(std::string password) { m_password = std::move(password); }
    void SetSenderName(std::string name) { m_senderName = std::move(name); }
    void SetSenderMail(std::string mail) { m_senderMail = std::move(mail); }
    void SetReplyTo(std::string address) { m_replyTo = std::move(address); }
    void SetSubject(std::string subject) { m_subject = std::move(subject); }
    void SetCharSet(std::string charSet) { m_charSet = std::move(charSet); }
    void SetXMailer(std::string mailer) { m_xMailer = std::move(mailer); }
    void SetXPriority(int priority) { m_xPriority = priority; }
    void SetReadReceipt(bool on) { m_readReceipt = on; }
    void SetHtml(bool on) { m_html = on; }
    void SetLocalHostName(std::string name);

    // A PEM file of certificates trusted besides the system's store: how a local relay
    // with a certificate of its own is accepted. Empty: the system's store only.
    void SetTrustFile(std::string path) { m_trustFile = std::move(path); }
    // Caps every wait of the protocol (connect, send, reply); zero keeps the protocol's
    // own time-outs of up to ten minutes. For tests and an impatient command line.
    void SetWaitLimit(std::chrono::milliseconds limit) { m_waitLimit = limit; }

    // A null text raises NoRecipientMail; so does an address with a line break or
    // another control character, which would end the command it is sent in.
    void AddTo(const char *mail);
    void AddRecipient(std::string name, std::string mail); // To, with a display name
    void AddCc(std::string name, std::string mail);
    void AddBcc(std::string name, std::string mail);
    void AddAttachment(std::string path);
    void AddBodyLine(std::string line);

    // Connects when not connected, then sends the message. On any failure the
    // connection is closed and the ECSmtp raised.
    void Deliver();

    bool IsConnected() const { return m_connected; }
    // The last reply received, verbatim.
    const std::string &LastReply() const { return m_lastReply; }

    // The total size of the attachments; raises NoAttachment when one cannot be opened
    // and TooBig when they exceed kSmtpMaxAttachmentBytes.
    static uint64_t CheckAttachments(const std::vector<std::string> &paths);

private:
    struct Recipient {
        std::string name;
        std::string mail;
    };
    class Tls;
    using Step = SmtpStep;

    void ConnectServer();
    void OpenSocket();
    void Authenticate();
    void AuthDigestMd5();
    void Disconnect(bool orderly);
    void SendMessage();
    std::string BuildHeader() const;
    void SendBody();
    void SendAttachment(const std::string &path);

    int Command(const Step &step, std::string_view text);
    void SendData(const Step &step, std::string_view text);
    int ReadReply(const Step &step);
    void Expect(const Step &step, int code);
    void SendAll(std::string_view bytes, std::chrono::milliseconds timeout, int timeoutCode);
    size_t ReceiveSome(char *buffer, size_t capacity, std::chrono::steady_clock::time_point deadline);
    std::chrono::milliseconds Capped(std::chrono::milliseconds wait) const;
    void StartTls();

    std::string m_localHost;
    std::string m_senderMail, m_senderName, m_subject, m_charSet = "US-ASCII", m_xMailer, m_replyTo;
    bool m_readReceipt = false;
    bool m_html = false;
    std::string m_login, m_password;
    std::string m_host;
    uint16_t m_port = 0;
    bool m_authenticate = true;
    int m_xPriority = 3;
    SmtpSecurity m_security = SmtpSecurity::None;
    std::vector<Recipient> m_to, m_cc, m_bcc;
    std::vector<std::string> m_attachments;
    std::vector<std::string> m_body;
    std::string m_trustFile;
    std::chrono::milliseconds m_waitLimit{0};

    int m_socket = -1;
    bool m_connected = false;
    std::string m_serverAddress; // dotted IPv4 of the peer
    std::unique_ptr<Tls> m_tls;
    std::unique_ptr<char[]> m_recvBuffer;
    std::string m_pending; // received bytes not yet part of a reply
    std::string m_lastReply;
};
