#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <sys/types.h>

#include "support/TestSupport.h"

// Mail servers for the tests, all on 127.0.0.1 and all stopped by their owner's
// destructor: a real SMTP server (aiosmtpd in a child process) and a scripted peer of
// our own for what a real server will not do.

// Certificates made for one test run with the openssl command line: a self-signed one
// for 127.0.0.1 and one that names another host.
struct TestCertificates {
    TestCertificates();
    testsupport::SandboxDir dir;
    std::string serverCert, serverKey; // subjectAltName IP:127.0.0.1
    std::string otherCert, otherKey;   // subjectAltName DNS:other.example only
    bool ok = false;
};

struct SmtpServerOptions {
    std::string mode = "starttls"; // plain, starttls, implicit
    std::string cert, key;
    std::string mechanisms = "LOGIN,PLAIN";
    std::string login = "farm@example.com";
    std::string password = "secret-pass";
    std::string realm = "farmtest"; // DIGEST-MD5; empty: the challenge names no realm
};

// aiosmtpd in a child process. The child exits when its standard input closes, so it
// ends with this object, and also if the test process dies.
class AiosmtpdServer {
public:
    explicit AiosmtpdServer(const SmtpServerOptions &options);
    ~AiosmtpdServer();
    AiosmtpdServer(const AiosmtpdServer &) = delete;
    AiosmtpdServer &operator=(const AiosmtpdServer &) = delete;

    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    const std::string &StartError() const { return m_error; }

    // Every event so far: {"event":"auth","mechanism":..,"ok":..} or
    // {"event":"mail","mail_from":..,"rcpt":[..],"data_hex":..}.
    std::vector<Json::Value> Events() const;
    std::vector<Json::Value> Mails() const;
    // Waits until `count` mails have arrived.
    bool WaitForMails(size_t count,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

    static std::string HexDecode(const std::string &hex);

private:
    testsupport::SandboxDir m_dir;
    std::string m_events;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    std::string m_error;
};

// A listener on 127.0.0.1 that hands each accepted connection to a script on its own
// thread. Scripts read with time-outs, so the thread always ends; the destructor joins it.
class ScriptedSmtpPeer {
public:
    using Script = std::function<void(int socket)>;
    explicit ScriptedSmtpPeer(Script script);
    ~ScriptedSmtpPeer();
    ScriptedSmtpPeer(const ScriptedSmtpPeer &) = delete;
    ScriptedSmtpPeer &operator=(const ScriptedSmtpPeer &) = delete;
    int Port() const { return m_port; }

    // Helpers for scripts.
    static bool Send(int socket, const std::string &bytes);
    // One line up to LF (kept), or what arrived before the time-out or close.
    static std::string ReadLine(int socket,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};
