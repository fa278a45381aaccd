/*
 * Implements the test mail peers. One part makes per-run certificates with the openssl command
 * line. Another runs aiosmtpd as a child process: its port is read from the first line on its
 * standard output, and its auth and mail events are read back from a JSON-lines file. The last is
 * a TCP listener that runs a script on one accepted connection in its own thread. Destructors stop
 * the child or join the thread, so each peer lives only as long as its owning object.
 */
#include "MailPeers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the server child inherits the test's environment.
extern char **environ;

using namespace std::chrono_literals;

namespace {

// Produces a self-signed P-256 certificate and an unencrypted key with the given subjectAltName. A
// nonzero exit, including a missing openssl, returns false.
bool MakeCertificate(const std::string &cert, const std::string &key, const std::string &altName)
{
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=farmtest -addext subjectAltName=" +
                          altName + " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

TestCertificates::TestCertificates()
{
    serverCert = dir.File("server.pem");
    serverKey = dir.File("server.key");
    otherCert = dir.File("other.pem");
    otherKey = dir.File("other.key");
    // The && skips the second pair once the first fails, so ok is true only when both pairs were
    // made.
    ok = MakeCertificate(serverCert, serverKey, "IP:127.0.0.1") &&
         MakeCertificate(otherCert, otherKey, "DNS:other.example");
}

AiosmtpdServer::AiosmtpdServer(const SmtpServerOptions &options)
{
    m_events = m_dir.File("events.jsonl");
    // Each value is a separate argv entry, so no shell parses the options.
    std::vector<std::string> args = {FARMPILOT_PYTHON, FARMPILOT_SMTP_SERVER_SCRIPT,
                                     "--events",       m_events,
                                     "--mode",         options.mode,
                                     "--mechanisms",   options.mechanisms,
                                     "--login",        options.login,
                                     "--password",     options.password,
                                     "--realm",        options.realm,
                                     "--lifetime",     "60"};
    // Cert and key are added only when a cert is set; plain-mode servers start without them.
    if (!options.cert.empty()) {
        args.insert(args.end(), {"--cert", options.cert, "--key", options.key});
    }
    int in[2], out[2];
    // O_CLOEXEC keeps other spawned children from inheriting the pipes; the dup2 copies onto the
    // child's descriptors 0 and 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Holding in[1] open is what keeps the child running,
    // since it exits when its standard input closes.
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    // On spawn failure m_stdin is still kept, and the destructor closes it.
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        m_error = "cannot start " + std::string(FARMPILOT_PYTHON);
        return;
    }
    // The first line is "PORT <n>"; anything else (an import error) means no server.
    std::string line;
    // Reads until a newline or 15 s pass. Polling in 100 ms slices rechecks the deadline, and a
    // read of 0 means the child has exited.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c[256];
        ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, size_t(n));
    }
    close(out[0]);
    // "PORT 2525\n" yields 2525, because atoi stops at the newline. Any other first line leaves
    // m_port at 0, so Started() is false.
    if (line.rfind("PORT ", 0) == 0)
        m_port = std::atoi(line.c_str() + 5);
    else
        m_error = "the SMTP server did not start (is python3-aiosmtpd installed for " +
                  std::string(FARMPILOT_PYTHON) + "?)";
}

AiosmtpdServer::~AiosmtpdServer()
{
    // Closing stdin asks the child to exit; waitpid is then polled 500 × 10 ms = 5 s before
    // SIGKILL.
    if (m_stdin >= 0)
        close(m_stdin);
    // m_pid is -1 when the spawn failed, so there is no child to reap.
    if (m_pid <= 0)
        return;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(10ms);
    }
    kill(m_pid, SIGKILL); // our own child, which did not end in five seconds
    waitpid(m_pid, nullptr, 0);
}

// Rereads the whole file on each call. Lines that do not parse, such as a partly written last
// line, are skipped.
std::vector<Json::Value> AiosmtpdServer::Events() const
{
    std::vector<Json::Value> events;
    std::ifstream in(m_events);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream stream(line);
        if (Json::parseFromStream(builder, stream, &value, &errors))
            events.push_back(value);
    }
    return events;
}

std::vector<Json::Value> AiosmtpdServer::Mails() const
{
    std::vector<Json::Value> mails;
    for (const Json::Value &e : Events()) {
        if (e["event"].asString() == "mail")
            mails.push_back(e);
    }
    return mails;
}

// Each poll calls Mails(), which rereads the events file.
bool AiosmtpdServer::WaitForMails(size_t count, std::chrono::milliseconds timeout) const
{
    return testsupport::WaitFor([&] { return Mails().size() >= count; }, timeout);
}

std::string AiosmtpdServer::HexDecode(const std::string &hex)
{
    std::string out;
    // Two hex digits per byte, so "4142" becomes "AB"; an odd trailing digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

ScriptedSmtpPeer::ScriptedSmtpPeer(Script script)
{
    // Port 0 makes the kernel pick a free port, which getsockname reads back.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    // If bind or listen fails, no thread starts and Port() stays 0.
    if (bind(m_listen, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || listen(m_listen, 4) != 0)
        return;
    socklen_t length = sizeof local;
    getsockname(m_listen, reinterpret_cast<sockaddr *>(&local), &length);
    m_port = ntohs(local.sin_port);
    // The thread serves at most one connection, waiting up to 10 s for it; the script is moved
    // into the lambda.
    m_thread = std::thread([this, script = std::move(script)] {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        script(client);
        close(client);
    });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer()
{
    // Waking a poll() on a listener: shutting it down makes it readable.
    shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    close(m_listen);
}

bool ScriptedSmtpPeer::Send(int socket, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test process.
        ssize_t n = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Receives one byte at a time so nothing after the LF is consumed and the next ReadLine sees it.
// The deadline covers the whole line, not each byte.
std::string ScriptedSmtpPeer::ReadLine(int socket, std::chrono::milliseconds timeout)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            break;
        char c;
        if (recv(socket, &c, 1, 0) != 1)
            break;
        line.push_back(c);
    }
    return line;
}
