/*
 * An SMTP client that connects over a non-blocking IPv4 socket, can move to TLS either before the
 * greeting or through STARTTLS, logs in with LOGIN, PLAIN, CRAM-MD5 or DIGEST-MD5, and sends one
 * message with optional base64 attachments. Every send and receive waits with poll against a
 * deadline taken from the protocol step. A positive m_waitLimit can shorten that deadline. Every
 * failure is thrown as an ECSmtp carrying a numeric code. Deliver is the entry point: it checks
 * the attachments, connects if needed, and runs MAIL FROM, RCPT TO and DATA; on any error it
 * closes the connection before rethrowing. Received bytes collect in m_pending, so bytes past one
 * reply carry over to the next.
 */
#include "alerting/Smtp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "alerting/SmtpAuth.h"
#include "alerting/SmtpReply.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The protocol steps with the time-outs RFC 5321 recommends (4.5.3.2): five minutes for
// most replies, two for the DATA go-ahead, ten after the end of the data.
namespace Steps {
// Each step gives the seconds allowed to send, the seconds allowed for the reply, the code Expect
// requires and the error raised; the greeting sends nothing, so its send time is 0.
constexpr SmtpStep Greeting{0, 300, 220, SmtpError::NotResponding};
constexpr SmtpStep Ehlo{300, 300, 250, SmtpError::Ehlo};
constexpr SmtpStep AuthPlain{300, 300, 235, SmtpError::AuthPlain};
constexpr SmtpStep AuthLogin{300, 300, 334, SmtpError::AuthLogin};
constexpr SmtpStep AuthCramMd5{300, 300, 334, SmtpError::AuthCramMd5};
constexpr SmtpStep AuthDigestMd5{300, 300, 334, SmtpError::AuthDigestMd5};
constexpr SmtpStep DigestResponse{300, 300, 335, SmtpError::DigestResponse};
constexpr SmtpStep Login{300, 300, 334, SmtpError::LoginRejected};
constexpr SmtpStep Password{300, 300, 235, SmtpError::BadPassword};
constexpr SmtpStep MailFrom{300, 300, 250, SmtpError::MailFrom};
constexpr SmtpStep RcptTo{300, 300, 250, SmtpError::RcptTo};
constexpr SmtpStep Data{300, 120, 354, SmtpError::Data};
// Only ever used with SendData, which reads no reply, so its reply fields go unused and its error
// reports a failed send.
constexpr SmtpStep DataBlock{180, 0, 0, SmtpError::DataBlock};
constexpr SmtpStep DataEnd{180, 600, 250, SmtpError::MessageBody};
constexpr SmtpStep Quit{300, 300, 221, SmtpError::Quit};
constexpr SmtpStep StartTls{300, 300, 220, SmtpError::StartTls};
} // namespace Steps

// Connect time-out in seconds; Capped can shorten it.
constexpr int kConnectSeconds = 180;
// Releasing the object ends the session politely, but never waits the five minutes of
// the QUIT step for a server that no longer answers.
constexpr milliseconds kQuitOnCloseLimit{10000};
// ReadReply reads at most one byte less than this per receive.
constexpr size_t kReceiveBufferSize = 10240;
constexpr const char *kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";
// 54 bytes encode to exactly 72 base64 characters with no padding, so every full attachment line
// is 72 characters.
constexpr size_t kAttachmentLineBytes = 54; // 72 base64 characters
// Each file read covers 70 lines, 54 × 70 = 3780 bytes, sent as one data block.
constexpr size_t kAttachmentBlockLines = 70;

struct ErrorEntry {
    int code;
    const char *text;
};

constexpr ErrorEntry kErrorTexts[] = {
    {100, "Unable to initialise winsock2"},
    {101, "Wrong version of the winsock2"},
    {102, "Function send() failed"},
    {103, "Function recv() failed"},
    {104, "Function connect failed"},
    {105, "Unable to determine remote server"},
    {106, "Invalid winsock2 socket"},
    {107, "Function hostname() failed"},
    {108, "Function ioctlsocket() failed"},
    {110, "Improper IPv4 address"},
    {200, "Undefined message header"},
    {201, "Undefined mail sender"},
    {202, "Undefined message subject"},
    {203, "Undefined at least one reciepent"},
    {204, "Undefined user login"},
    {205, "Undefined user password"},
    {206, "Invalid user login or password"},
    {207, "Server returned a bad digest MD5 response"},
    {208, "Unable to determine server name for digest MD5 response"},
    {209, "Undefined recipent mail"},
    {300, "Server returned error after sending MAIL FROM"},
    {301, "Server returned error after sending EHLO"},
    {302, "Server returned error after sending AUTH PLAIN"},
    {303, "Server returned error after sending AUTH LOGIN"},
    {304, "Server returned error after sending AUTH CRAM-MD5"},
    {305, "Server returned error after sending AUTH DIGEST-MD5"},
    {306, "Server returned error after sending MD5 DIGEST"},
    {307, "Server returned error after sending DATA"},
    {308, "Server returned error after sending QUIT"},
    {309, "Server returned error after sending RCPT TO"},
    {310, "Error in message body"},
    {400, "Server has closed the connection"},
    {401, "Server is not ready"},
    {402, "Server not responding"},
    {404, "Attachment file does not exist"},
    {405, "Message is too big"},
    {406, "Bad login or password"},
    {407, "Undefined xyz SMTP response"},
    {408, "Lack of memory"},
    {409, "time() error"},
    {410, "RecvBuf is empty"},
    {411, "SendBuf is empty"},
    {412, "Specified line number is out of message size"},
    {413, "Server returned error after sending STARTTLS"},
    {414, "SSL problem"},
    {415, "Failed to send data block"},
    {416, "The STARTTLS command is not supported by the server"},
    {417, "AUTH LOGIN is not supported by the server"},
};

// A linear search of the table; code 0 means no error and gives an empty string, and a code
// missing from the table gets a generic text.
const char *ErrorTextOf(int code)
{
    if (code == 0)
        return "";
    for (const ErrorEntry &e : kErrorTexts) {
        if (e.code == code)
            return e.text;
    }
    return "Undefined error id";
}

// Failures in this file leave through here as an ECSmtp, which Deliver catches so it can close the
// connection.
[[noreturn]] void Raise(int code)
{
    throw ECSmtp(code);
}

bool IsControl(char c)
{
    // Bytes below 0x20 and DEL count as control; the unsigned cast keeps bytes of 0x80 and above,
    // such as UTF-8, from reading as negative and matching.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool HasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsControl);
}

// Header values never carry a line break: one in a subject or a name would start a
// header line (or the body) of the sender's choosing.
std::string HeaderValue(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        // Tab is kept; CR, LF and the other control bytes become spaces, so "Alert\r\nBcc: x"
        // becomes "Alert  Bcc: x" on one line.
        if (IsControl(c) && c != '\t')
            c = ' ';
    }
    return out;
}

int MillisecondsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    // Clamped to 0..2^30 because a negative poll timeout would wait forever; an expired deadline
    // gives 0, which polls once without waiting.
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits until the socket is ready for `events` or the deadline passes.
void WaitReady(int socket, short events, Clock::time_point deadline, int timeoutCode)
{
    // A signal interrupting poll restarts the wait with only the time left to the same deadline,
    // so retries never stretch the limit.
    while (true) {
        pollfd p{socket, events, 0};
        int r = poll(&p, 1, MillisecondsLeft(deadline));
        if (r > 0)
            return; // errors and hang-ups surface in the following call
        if (r == 0)
            Raise(timeoutCode);
        if (errno != EINTR)
            Raise(SmtpError::ReadyWaitFailed);
    }
}

void RawSend(int socket, std::string_view bytes, Clock::time_point deadline, int failureCode)
{
    while (!bytes.empty()) {
        WaitReady(socket, POLLOUT, deadline, SmtpError::NotResponding);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT turns a full buffer
        // into EAGAIN, and the loop then waits again.
        ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        // A return of 0 on a non-empty buffer counts as failure too, so the loop cannot spin
        // without progress.
        if (n <= 0)
            Raise(failureCode);
        // A partial send drops only the bytes accepted; the rest goes on the next pass under the
        // same deadline.
        bytes.remove_prefix(size_t(n));
    }
}

size_t RawReceive(int socket, char *buffer, size_t capacity, Clock::time_point deadline)
{
    while (true) {
        WaitReady(socket, POLLIN, deadline, SmtpError::NotResponding);
        ssize_t n = recv(socket, buffer, capacity, MSG_DONTWAIT);
        if (n > 0)
            return size_t(n);
        // A zero-byte read is the peer closing, reported apart from socket errors.
        if (n == 0)
            Raise(SmtpError::ServerClosed);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Raise(SmtpError::RecvFailed);
    }
}

bool IsDottedIpv4(const std::string &host)
{
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

uint16_t MailServicePort()
{
    servent entry{};
    servent *result = nullptr;
    char buffer[1024];
    // The reentrant lookup fills entry and buffer; with no such service entry the port falls back
    // to 25.
    if (getservbyname_r("mail", "tcp", &entry, buffer, sizeof buffer, &result) == 0 && result)
        return ntohs(uint16_t(result->s_port));
    return 25;
}

std::string RandomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    // A failure of the random generator raises rather than returning a predictable value; each
    // byte gives two hex digits, so 16 bytes give 32 characters.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), int(bytes)) != 1)
        Raise(SmtpError::Ssl);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::string JoinRecipients(const std::vector<std::pair<std::string, std::string>> &list)
{
    std::string out;
    for (const auto &[name, mail] : list) {
        if (!out.empty())
            out += ",";
        // Names are cleaned as header text; the Add methods already rejected addresses with
        // control bytes. Example: ("Ops", "a@b") and ("", "c@d") give "Ops<a@b>,<c@d>".
        out += HeaderValue(name) + "<" + mail + ">";
    }
    return out;
}

} // namespace

const char *ECSmtp::what() const noexcept
{
    return ErrorTextOf(m_code);
}

// TLS over the non-blocking socket through a BIO pair: OpenSSL only ever sees memory, and
// every byte crosses the socket here, with the same waits, deadlines and MSG_NOSIGNAL as
// the plain-text path (a socket BIO would write() and raise SIGPIPE on a closed peer).
class CSmtp::Tls {
public:
    // The socket stays owned by CSmtp: this class sends and receives on it but never closes it.
    explicit Tls(int socket) : m_socket(socket) {}

    // Kept out of the constructor so that the destructor frees whatever was made before
    // a failure.
    void Configure(const std::string &host, const std::string &trustFile)
    {
        OPENSSL_init_ssl(0, nullptr);
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx)
            Raise(SmtpError::Ssl);
        // TLS 1.2 is the lowest version accepted, and a server certificate that fails verification
        // ends the handshake.
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // The default trust store is always loaded; a configured trust file adds to it rather than
        // replacing it.
        if (SSL_CTX_set_default_verify_paths(m_ctx) != 1)
            Raise(SmtpError::Ssl);
        if (!trustFile.empty() && SSL_CTX_load_verify_locations(m_ctx, trustFile.c_str(), nullptr) != 1)
            Raise(SmtpError::Ssl);
        m_ssl = SSL_new(m_ctx);
        if (!m_ssl)
            Raise(SmtpError::Ssl);
        // The certificate must name the server we meant to reach: its address when we
        // were given one, else its host name (also sent as SNI).
        if (IsDottedIpv4(host)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) != 1)
                Raise(SmtpError::Ssl);
        } else {
            SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(m_ssl, host.c_str()) != 1)
                Raise(SmtpError::Ssl);
            // SSL_set_tlsext_host_name without the macro's C cast.
            if (SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char *>(host.c_str())) != 1)
                Raise(SmtpError::Ssl);
        }
        BIO *inner = nullptr;
        // Zero sizes take the library default for both halves; inner serves SSL for reading and
        // writing, and m_net is the half this class moves bytes through.
        if (BIO_new_bio_pair(&inner, 0, &m_net, 0) != 1)
            Raise(SmtpError::Ssl);
        // SSL takes ownership of inner, so only m_net is freed separately.
        SSL_set_bio(m_ssl, inner, inner);
        // Client role, so the first SSL_do_handshake in Run produces the opening handshake
        // message.
        SSL_set_connect_state(m_ssl);
    }

    ~Tls()
    {
        // Freeing m_ssl also frees inner; the session is freed before its context.
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_net)
            BIO_free(m_net);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
    }

    void Handshake(Clock::time_point deadline)
    {
        Run([this] { return SSL_do_handshake(m_ssl); }, deadline, true);
        // Set only once the handshake returned success; Disconnect relies on it to never send QUIT
        // over an unfinished TLS session.
        m_established = true;
    }

    bool Established() const { return m_established; }

    void Write(std::string_view bytes, Clock::time_point deadline)
    {
        while (!bytes.empty()) {
            // Writes pieces of at most 16384 bytes; Run returns only a positive count, so the loop
            // always advances.
            int chunk = int(std::min<size_t>(bytes.size(), 16384));
            int n = Run([&] { return SSL_write(m_ssl, bytes.data(), chunk); }, deadline, false);
            bytes.remove_prefix(size_t(n));
        }
    }

    size_t Read(char *buffer, size_t capacity, Clock::time_point deadline)
    {
        // Limited to 1 MiB so the size fits the int that SSL_read takes.
        int want = int(std::min<size_t>(capacity, 1 << 20));
        return size_t(Run([&] { return SSL_read(m_ssl, buffer, want); }, deadline, false));
    }

    // Sends what the TLS layer has queued without waiting (closing after a failure).
    void FlushNoWait()
    {
        char chunk[4096];
        while (BIO_ctrl_pending(m_net) > 0) {
            int n = BIO_read(m_net, chunk, sizeof chunk);
            if (n <= 0 || send(m_socket, chunk, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT) != n)
                return;
        }
    }

private:
    template <typename Op> int Run(Op op, Clock::time_point deadline, bool handshake)
    {
        while (true) {
            // The error queue is cleared before each call so that SSL_get_error judges this call
            // alone.
            ERR_clear_error();
            int r = op();
            // Flushed after every call, success or not: the call may have queued records, such as
            // handshake messages, that must reach the server before any answer can arrive.
            Flush(deadline);
            if (r > 0)
                return r;
            switch (SSL_get_error(m_ssl, r)) {
            case SSL_ERROR_WANT_READ:
                // WANT_READ: one receive from the socket into the pair, then the operation is
                // retried.
                Fill(deadline);
                break;
            case SSL_ERROR_WANT_WRITE:
                break; // flushed above; the pair has room again
            case SSL_ERROR_ZERO_RETURN:
                // A clean TLS close during the handshake counts as a TLS failure; after it, it
                // means the server ended the session.
                Raise(handshake ? SmtpError::Ssl : SmtpError::ServerClosed);
            default:
                Raise(SmtpError::Ssl);
            }
        }
    }

    void Flush(Clock::time_point deadline)
    {
        char chunk[16384];
        // Drains everything queued for the network onto the socket under the caller's deadline.
        while (BIO_ctrl_pending(m_net) > 0) {
            int n = BIO_read(m_net, chunk, sizeof chunk);
            if (n <= 0)
                Raise(SmtpError::Ssl);
            RawSend(m_socket, std::string_view(chunk, size_t(n)), deadline, SmtpError::Ssl);
        }
    }

    void Fill(Clock::time_point deadline)
    {
        char chunk[16384];
        // Receives only as much as the pair can take, so the BIO_write below accepts the whole
        // chunk; a pair with no room could never progress, so it raises.
        size_t room = std::min(sizeof chunk, size_t(BIO_ctrl_get_write_guarantee(m_net)));
        if (room == 0)
            Raise(SmtpError::Ssl);
        size_t n = RawReceive(m_socket, chunk, room, deadline);
        if (BIO_write(m_net, chunk, int(n)) != int(n))
            Raise(SmtpError::Ssl);
    }

    int m_socket;
    bool m_established = false;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    BIO *m_net = nullptr;
};

CSmtp::CSmtp()
{
    // The buffer is zero-filled and one byte less is offered, so the name stays terminated even if
    // truncated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        Raise(SmtpError::HostName);
    SetLocalHostName(name);
    // A nothrow allocation, so that a failure becomes the NoMemory error rather than
    // std::bad_alloc.
    m_recvBuffer.reset(new (std::nothrow) char[kReceiveBufferSize]);
    if (!m_recvBuffer)
        Raise(SmtpError::NoMemory);
}

CSmtp::~CSmtp()
{
    try {
        // Orderly: QUIT is sent and its answer awaited for at most kQuitOnCloseLimit.
        Disconnect(true);
    } catch (...) {
        // A destructor reports nothing; the socket is closed either way.
    }
}

std::string CSmtp::ErrorText(int code)
{
    return ErrorTextOf(code);
}

void CSmtp::SetServer(std::string host, uint16_t port)
{
    m_host = std::move(host);
    m_port = port;
}

void CSmtp::SetSecurityType(SmtpSecurity type)
{
    // Keep leaves the current setting unchanged.
    if (type != SmtpSecurity::Keep)
        m_security = type;
}

// The EHLO argument: a host name that would not survive on a command line of its own is
// replaced by a neutral one.
void CSmtp::SetLocalHostName(std::string name)
{
    // Example: "build-01.lan" is kept, while "my host" or an empty name becomes "localhost".
    bool usable = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
    m_localHost = usable ? std::move(name) : "localhost";
}

void CSmtp::AddTo(const char *mail)
{
    // A null pointer is rejected like an address with control bytes; the display name is left
    // empty.
    if (!mail || HasControl(mail))
        Raise(SmtpError::NoRecipientMail);
    m_to.push_back({{}, mail});
}

void CSmtp::AddRecipient(std::string name, std::string mail)
{
    if (HasControl(mail))
        Raise(SmtpError::NoRecipientMail);
    m_to.push_back({std::move(name), std::move(mail)});
}

void CSmtp::AddCc(std::string name, std::string mail)
{
    if (HasControl(mail))
        Raise(SmtpError::NoRecipientMail);
    m_cc.push_back({std::move(name), std::move(mail)});
}

void CSmtp::AddBcc(std::string name, std::string mail)
{
    if (HasControl(mail))
        Raise(SmtpError::NoRecipientMail);
    m_bcc.push_back({std::move(name), std::move(mail)});
}

void CSmtp::AddAttachment(std::string path)
{
    m_attachments.push_back(std::move(path));
}

void CSmtp::AddBodyLine(std::string line)
{
    m_body.push_back(std::move(line));
}

milliseconds CSmtp::Capped(milliseconds wait) const
{
    // A positive m_waitLimit lowers every wait to at most that value; zero or less leaves waits as
    // they are. Example: with a 10 s limit, the 300 s reply wait becomes 10 s.
    return m_waitLimit.count() > 0 ? std::min(wait, m_waitLimit) : wait;
}

uint64_t CSmtp::CheckAttachments(const std::vector<std::string> &paths)
{
    uint64_t total = 0;
    for (const std::string &path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::error_code error;
        // Each path must open for reading and must not be a directory.
        if (!file || std::filesystem::is_directory(path, error))
            Raise(SmtpError::NoAttachment);
        uint64_t size = std::filesystem::file_size(path, error);
        if (error)
            Raise(SmtpError::NoAttachment);
        total += size;
    }
    // The total is compared in whole KiB: 26214400 bytes gives 25600 and passes, 26215424 gives
    // 25601 and raises.
    if (total / 1024 > 25600)
        Raise(SmtpError::TooBig);
    return total;
}

void CSmtp::Deliver()
{
    try {
        // Attachments are checked before connecting, so a missing file fails with no network
        // traffic; an existing connection is reused.
        CheckAttachments(m_attachments);
        if (!m_connected)
            ConnectServer();
        SendMessage();
    } catch (const ECSmtp &) {
        // Disconnect(false) never waits for a QUIT answer and always closes the socket, so the
        // next Deliver connects from scratch.
        Disconnect(false);
        throw;
    }
}

void CSmtp::OpenSocket()
{
    if (m_host.empty())
        Raise(SmtpError::UnknownServer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 means the system's mail service port.
    address.sin_port = htons(m_port ? m_port : MailServicePort());
    // A literal address is used as it is; otherwise the first IPv4 result of the name lookup is
    // taken.
    if (inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(m_host.c_str(), nullptr, &hints, &found) != 0 || !found)
            Raise(SmtpError::UnknownServer);
        address.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    // Kept as text because DIGEST-MD5 builds its digest-uri from it.
    m_serverAddress = dotted;

    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        Raise(SmtpError::BadSocket);
    int flags = fcntl(m_socket, F_GETFL, 0);
    if (flags < 0 || fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) != 0)
        Raise(SmtpError::NonBlocking);
    // The connect can finish at once; otherwise EINPROGRESS is expected, writability then marks
    // completion, and SO_ERROR tells whether it succeeded.
    if (connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return;
    if (errno != EINPROGRESS)
        Raise(SmtpError::ConnectFailed);
    WaitReady(m_socket, POLLOUT, Clock::now() + Capped(seconds(kConnectSeconds)), SmtpError::ConnectTimedOut);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        Raise(SmtpError::ConnectFailed);
}

void CSmtp::ConnectServer()
{
    // Bytes left from an earlier session must not be read as the new greeting.
    m_pending.clear();
    OpenSocket();
    // With implicit TLS the handshake comes first, so the greeting already arrives encrypted.
    if (m_security == SmtpSecurity::ImplicitTls) {
        m_tls = std::make_unique<Tls>(m_socket);
        m_tls->Configure(m_host, m_trustFile);
        m_tls->Handshake(Clock::now() + Capped(seconds(Steps::StartTls.replySeconds)));
    }
    Expect(Steps::Greeting, ReadReply(Steps::Greeting));
    Expect(Steps::Ehlo, Command(Steps::Ehlo, "EHLO " + m_localHost + "\r\n"));
    // Marked connected before STARTTLS and login, so that a failure in either still lets
    // Disconnect say QUIT.
    m_connected = true;
    if (m_security == SmtpSecurity::StartTls) {
        // With STARTTLS chosen, a server that does not offer it ends the attempt rather than going
        // on in plain text.
        if (!EhloOffers(m_lastReply, "STARTTLS"))
            Raise(SmtpError::NoStartTls);
        StartTls();
    }
    // Authenticate reads the EHLO reply from m_lastReply, so it must run right after the last
    // EHLO.
    Authenticate();
}

void CSmtp::StartTls()
{
    // The server must answer 220 before the handshake may start.
    Expect(Steps::StartTls, Command(Steps::StartTls, "STARTTLS\r\n"));
    // Whatever came in plain text after the go-ahead was never protected: a man in the
    // middle may have appended it. It is dropped, never read as a reply.
    m_pending.clear();
    m_tls = std::make_unique<Tls>(m_socket);
    m_tls->Configure(m_host, m_trustFile);
    m_tls->Handshake(Clock::now() + Capped(seconds(Steps::StartTls.replySeconds)));
    // EHLO again inside TLS: the capabilities seen in plain text are replaced, and Authenticate
    // reads this new reply.
    Expect(Steps::Ehlo, Command(Steps::Ehlo, "EHLO " + m_localHost + "\r\n"));
}

void CSmtp::Authenticate()
{
    // Copied because the commands below overwrite m_lastReply.
    const std::string ehlo = m_lastReply;
    // With authentication off, or no AUTH in EHLO, the mail goes out without a login.
    if (!m_authenticate || !EhloOffers(ehlo, "AUTH"))
        return;
    if (m_login.empty())
        Raise(SmtpError::NoLogin);
    if (m_password.empty())
        Raise(SmtpError::NoPassword);
    std::vector<std::string> offered = EhloAuthMechanisms(ehlo);
    auto offers = [&](const char *name) {
        return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    // When several mechanisms are offered, the order of preference is LOGIN, PLAIN, CRAM-MD5, then
    // DIGEST-MD5.
    if (offers("LOGIN")) {
        Expect(Steps::AuthLogin, Command(Steps::AuthLogin, "AUTH LOGIN\r\n"));
        Expect(Steps::Login, Command(Steps::Login, Base64Encode(m_login) + "\r\n"));
        Expect(Steps::Password, Command(Steps::Password, Base64Encode(m_password) + "\r\n"));
    } else if (offers("PLAIN")) {
        std::string message = Base64Encode(PlainAuthMessage(m_login, m_password));
        Expect(Steps::AuthPlain, Command(Steps::AuthPlain, "AUTH PLAIN " + message + "\r\n"));
    } else if (offers("CRAM-MD5")) {
        Expect(Steps::AuthCramMd5, Command(Steps::AuthCramMd5, "AUTH CRAM-MD5\r\n"));
        // The challenge is the base64 text on the final line of the 334 reply.
        std::optional<std::string> challenge = Base64Decode(FinalLineText(m_lastReply));
        if (!challenge)
            Raise(SmtpError::AuthCramMd5);
        std::string response = Base64Encode(CramMd5Response(m_login, m_password, *challenge));
        Expect(Steps::Password, Command(Steps::Password, response + "\r\n"));
    } else if (offers("DIGEST-MD5")) {
        AuthDigestMd5();
    } else {
        Raise(SmtpError::NoAuthLogin);
    }
}

void CSmtp::AuthDigestMd5()
{
    Expect(Steps::AuthDigestMd5, Command(Steps::AuthDigestMd5, "AUTH DIGEST-MD5\r\n"));
    std::optional<std::string> challenge = Base64Decode(FinalLineText(m_lastReply));
    if (!challenge)
        Raise(SmtpError::BadDigestChallenge);
    auto directives = ParseDigestChallenge(*challenge);
    if (!directives || !directives->contains("nonce"))
        Raise(SmtpError::BadDigestChallenge);
    // The digest-uri needs the server address that OpenSocket recorded.
    if (m_serverAddress.empty())
        Raise(SmtpError::DigestNoServerName);
    DigestMd5Input input;
    input.login = m_login;
    input.password = m_password;
    // A challenge without a realm is answered with an empty one.
    input.realm = directives->contains("realm") ? directives->at("realm") : std::string();
    input.nonce = directives->at("nonce");
    // The client nonce guards against chosen-plaintext attacks only when nobody can
    // predict it.
    input.cnonce = RandomHex(16);
    input.digestUri = "smtp/" + m_serverAddress;
    int code = Command(Steps::DigestResponse, Base64Encode(DigestMd5Response(input)) + "\r\n");
    // RFC 2831 servers prove themselves with a 334 "rspauth" challenge; some answer 335.
    if (code != 334)
        Expect(Steps::DigestResponse, code);
    // An empty line answers the server's proof, and 235 must follow.
    Expect(Steps::Password, Command(Steps::Password, "\r\n"));
}

void CSmtp::Disconnect(bool orderly)
{
    // There is no one to say goodbye to unless the session got past EHLO.
    if (m_socket >= 0 && m_connected) {
        // An orderly QUIT goes only over plain text or a finished TLS session; a half-built TLS
        // layer falls to the branches below.
        if (orderly && (!m_tls || m_tls->Established())) {
            milliseconds saved = m_waitLimit;
            // The QUIT wait is the smaller of kQuitOnCloseLimit and any existing limit, and the
            // caller's limit is restored afterwards.
            m_waitLimit = Capped(kQuitOnCloseLimit);
            try {
                Command(Steps::Quit, "QUIT\r\n");
            } catch (const ECSmtp &) {
            }
            m_waitLimit = saved;
        } else if (m_tls) {
            // After a failure the session may be in any state: say goodbye without
            // waiting for the server to hear it, and only inside an established session
            // (never in plain text once TLS was asked for).
            if (m_tls->Established()) {
                try {
                    // The whole write gets 200 ms; any error is swallowed.
                    m_tls->Write("QUIT\r\n", Clock::now() + milliseconds(200));
                } catch (const ECSmtp &) {
                }
            }
        } else {
            // Plain text: one non-blocking send whose result is ignored.
            send(m_socket, "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    // TLS state goes first, then the socket; all state is reset so the object can connect again.
    m_tls.reset();
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
    m_connected = false;
    m_pending.clear();
}

void CSmtp::SendAll(std::string_view bytes, milliseconds timeout, int failureCode)
{
    // An empty send raises rather than doing nothing.
    if (bytes.empty())
        Raise(SmtpError::SendBufEmpty);
    // One deadline covers the whole buffer, however many partial sends it takes.
    auto deadline = Clock::now() + Capped(timeout);
    if (m_tls)
        m_tls->Write(bytes, deadline);
    else
        RawSend(m_socket, bytes, deadline, failureCode);
}

size_t CSmtp::ReceiveSome(char *buffer, size_t capacity, Clock::time_point deadline)
{
    if (m_tls)
        return m_tls->Read(buffer, capacity, deadline);
    return RawReceive(m_socket, buffer, capacity, deadline);
}

int CSmtp::Command(const Step &step, std::string_view text)
{
    // A failed send raises the generic send error; the step's own error is kept for a wrong reply.
    SendAll(text, seconds(step.sendSeconds), SmtpError::SendFailed);
    return ReadReply(step);
}

void CSmtp::SendData(const Step &step, std::string_view text)
{
    // A failed data block raises the step's own error.
    SendAll(text, seconds(step.sendSeconds), step.error);
}

// Reads one whole reply. The step's reply time-out bounds the whole reply, so a server
// that trickles bytes cannot hold the caller longer than a silent one.
int CSmtp::ReadReply(const Step &step)
{
    auto deadline = Clock::now() + Capped(seconds(step.replySeconds));
    while (true) {
        // A complete reply is cut off m_pending, and anything after it stays for the next
        // ReadReply.
        SmtpReplyScan scan = ScanSmtpReply(m_pending);
        if (scan.state == SmtpReplyState::Complete) {
            m_lastReply = m_pending.substr(0, scan.length);
            m_pending.erase(0, scan.length);
            return scan.code;
        }
        if (scan.state == SmtpReplyState::Malformed) {
            // The malformed text is left in m_lastReply.
            m_lastReply = m_pending;
            Raise(step.error);
        }
        // A reply that reaches kSmtpReplyLimit raises rather than growing without bound.
        if (m_pending.size() >= kSmtpReplyLimit)
            Raise(SmtpError::NoMemory);
        size_t room = kSmtpReplyLimit - m_pending.size();
        // Reads no more than fits under the limit, and at most one byte less than the buffer.
        size_t n = ReceiveSome(m_recvBuffer.get(), std::min(room, kReceiveBufferSize - 1), deadline);
        m_pending.append(m_recvBuffer.get(), n);
    }
}

void CSmtp::Expect(const Step &step, int code)
{
    // Only the exact code passes: 251 after RCPT TO fails a step that expects 250.
    if (code != step.replyCode)
        Raise(step.error);
}

void CSmtp::SendMessage()
{
    // A sender containing control bytes would break the MAIL FROM line.
    if (m_senderMail.empty() || HasControl(m_senderMail))
        Raise(SmtpError::NoSender);
    Expect(Steps::MailFrom, Command(Steps::MailFrom, "MAIL FROM:<" + m_senderMail + ">\r\n"));
    if (m_to.empty())
        Raise(SmtpError::NoRecipient);
    // To, then Cc, then Bcc each get a RCPT TO; a single rejected recipient fails the whole
    // message.
    for (const auto *list : {&m_to, &m_cc, &m_bcc}) {
        for (const Recipient &r : *list)
            Expect(Steps::RcptTo, Command(Steps::RcptTo, "RCPT TO:<" + r.mail + ">\r\n"));
    }
    Expect(Steps::Data, Command(Steps::Data, "DATA\r\n"));
    // The order is header, body, each attachment, the closing boundary, then the end-of-data line.
    SendData(Steps::DataBlock, BuildHeader());
    SendBody();
    for (const std::string &path : m_attachments)
        SendAttachment(path);
    if (!m_attachments.empty())
        SendData(Steps::DataBlock, std::string("\r\n--") + kBoundary + "--\r\n");
    // CRLF.CRLF ends the data; 250 means the server accepted the message.
    Expect(Steps::DataEnd, Command(Steps::DataEnd, "\r\n.\r\n"));
}

std::string CSmtp::BuildHeader() const
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The month index is checked before it is used to index months.
    if (now == std::time_t(-1) || !localtime_r(&now, &local) || local.tm_mon < 0 || local.tm_mon > 11)
        Raise(SmtpError::ClockError);
    char date[96];
    std::snprintf(date, sizeof date, "Date: %d %s %d %d:%d:%d\r\n", local.tm_mday, months[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::string h = date;
    if (m_senderMail.empty())
        Raise(SmtpError::NoSender);
    if (m_to.empty())
        Raise(SmtpError::NoRecipient);
    h += "From: " + HeaderValue(m_senderName) + " <" + m_senderMail + ">\r\n";
    if (!m_xMailer.empty())
        h += "X-Mailer: " + HeaderValue(m_xMailer) + "\r\n";
    if (!m_replyTo.empty())
        h += "Reply-To: " + HeaderValue(m_replyTo) + "\r\n";
    if (m_readReceipt)
        h += "Disposition-Notification-To: " + HeaderValue(m_replyTo.empty() ? m_senderName : m_replyTo) +
             "\r\n";
    // Any priority other than 2 or 4 is sent as 3.
    if (m_xPriority == 2)
        h += "X-Priority: 2 (High)\r\n";
    else if (m_xPriority == 4)
        h += "X-Priority: 4 (Low)\r\n";
    else
        h += "X-Priority: 3 (Normal)\r\n";
    auto pairs = [](const std::vector<Recipient> &list) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Recipient &r : list)
            out.emplace_back(r.name, r.mail);
        return out;
    };
    h += "To: " + JoinRecipients(pairs(m_to)) + "\r\n";
    if (!m_cc.empty())
        h += "Cc: " + JoinRecipients(pairs(m_cc)) + "\r\n";
    // Blind copies get their RCPT TO only: a Bcc header line would show every recipient
    // who the blind copies went to.
    h += "Subject: " + HeaderValue(m_subject) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    const std::string charSet = HeaderValue(m_charSet);
    // Without attachments the body is the whole message; with them, the header opens the multipart
    // and the body text becomes its first part, with its own part header.
    if (m_attachments.empty()) {
        h += m_html ? "Content-Type: text/html; charset=\"" : "Content-type: text/plain; charset=\"";
        h += charSet + "\"\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    } else {
        h += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n\r\n";
        h += std::string("--") + kBoundary + "\r\n";
        h += m_html ? "Content-type: text/html; charset=" : "Content-type: text/plain; charset=";
        h += charSet + "\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    }
    return h;
}

// One data block per body line. A line break inside a line starts a new line, and a line
// that begins with a dot gets a second one (RFC 5321 4.5.2), so no body text can end the
// data early and put commands of its own on the connection.
void CSmtp::SendBody()
{
    // An empty body still sends one line, so the data section is never empty.
    if (m_body.empty()) {
        SendData(Steps::DataBlock, " \r\n");
        return;
    }
    for (const std::string &text : m_body) {
        std::string_view rest = text;
        while (true) {
            size_t end = rest.find('\n');
            std::string line(rest.substr(0, end));
            // CRs are removed and LFs split lines, so each sent line ends in exactly one CRLF.
            // Example: "a\r\n.b" is sent as "a" and "..b".
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            if (!line.empty() && line[0] == '.')
                line.insert(line.begin(), '.');
            SendData(Steps::DataBlock, line + "\r\n");
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
}

void CSmtp::SendAttachment(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        Raise(SmtpError::NoAttachment);
    // The file name goes into the header as a base64 encoded word, so any bytes in it survive.
    std::string name = "=?UTF-8?B?" + Base64Encode(std::filesystem::path(path).filename().string()) + "?=";
    std::string head = std::string("--") + kBoundary + "\r\n";
    head += "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n";
    head += "Content-Transfer-Encoding: base64\r\n";
    head += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    head += "\r\n";
    SendData(Steps::DataBlock, head);
    std::string chunk(kAttachmentLineBytes * kAttachmentBlockLines, '\0');
    while (true) {
        file.read(chunk.data(), std::streamsize(chunk.size()));
        // gcount tells how much of the chunk was filled, and a short read means the end of the
        // file.
        size_t got = size_t(file.gcount());
        if (got == 0)
            break;
        std::string block;
        // Example: a last read of 100 bytes gives lines of 54 and 46 bytes, which encode to 72 and
        // 64 characters.
        for (size_t at = 0; at < got; at += kAttachmentLineBytes)
            block +=
                Base64Encode(std::string_view(chunk).substr(at, std::min(kAttachmentLineBytes, got - at))) +
                "\r\n";
        SendData(Steps::DataBlock, block);
        if (got < chunk.size())
            break;
    }
    // bad() marks a read error; reaching the end of the file alone sets only eof and fail.
    if (file.bad())
        Raise(SmtpError::NoAttachment);
}
