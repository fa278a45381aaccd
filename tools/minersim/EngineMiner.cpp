/*
 * Simulates the miner side of each protocol the event loop serves: JSON status commands, binary
 * service requests, package transfers, UDP datagrams and outgoing package fetches. Handlers log
 * requests in the event log, change the miner's data and queue replies. Restarts and reboots close
 * listeners for a silence period, and a scheduled callback reopens them. An update offer (code 6)
 * keeps the service connection in pendingUpdateConn and opens the transfer listener. The
 * transfer's MD5 then decides the verdict, which answers that kept connection and sends a UDP
 * result report.
 */
#include "minersim/Engine.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "minersim/EngineUtil.h"
#include "minersim/Wire.h"

#include <json/json.h>

namespace {

// What a miner's pool reader makes of a code-7 text: the url, user and pass of every
// object of "pools", escapes undone; empty when the text is not such JSON.
std::vector<std::array<std::string, 3>> ParsePoolText(const std::string &text)
{
    std::vector<std::array<std::string, 3>> pools;
    try {
        Json::CharReaderBuilder builder;
        // strictRoot rejects a root that is not an object or array, and failIfExtra rejects
        // trailing text after the JSON value.
        builder["strictRoot"] = true;
        builder["failIfExtra"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        // A valid JSON array at the root still fails here, because only an object can hold
        // "pools".
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
            return {};
        const Json::Value &list = root["pools"];
        if (!list.isArray())
            return {};
        for (const Json::Value &pool : list) {
            // One entry without a string url, user or pass throws away the whole list, not only
            // that entry.
            if (!pool.isObject() || !pool["url"].isString() || !pool["user"].isString() ||
                !pool["pass"].isString())
                return {};
            pools.push_back({pool["url"].asString(), pool["user"].asString(), pool["pass"].asString()});
        }
    } catch (const std::exception &) {
        // A type mismatch thrown by jsoncpp is treated the same as unparsable text.
        return {};
    }
    // An empty "pools" array also gives an empty result, which ServicePools treats as unreadable.
    return pools;
}

} // namespace

// The miner side of each protocol: JSON commands, service requests, transfers,
// datagrams and package fetches, as the event loop hands them over.
namespace minersim {

namespace {

// A miner set to the wrong magic sends datagrams the tool must ignore.
uint32_t OutgoingMagic(const Miner &m)
{
    // Flipping one bit of the top byte means the value can never equal kDatagramMagic.
    return m.spec.wrongMagic ? kDatagramMagic ^ 0x01000000u : kDatagramMagic;
}

} // namespace

void Engine::HandleJson(Handle &h, const std::string &request)
{
    Miner &m = m_miners[size_t(h.miner)];
    std::string command, parameter;
    // A request with no command is logged as "invalid" and the connection is dropped without a
    // reply.
    if (!ParseJsonRequest(request, command, parameter)) {
        Record(h.miner, h.port, "invalid", "no command", request);
        Close(h.id);
        return;
    }
    Record(h.miner, h.port, command, parameter, request);
    // One timestamp is taken per request, so every reply built below carries the same time.
    int64_t when = UnixSeconds();
    std::string reply;
    if (command == "devs") {
        reply = DevsReply(m.data, when);
    } else if (command == "summary") {
        reply = SummaryReply(m.data, Elapsed(m), when);
    } else if (command == "pgawarnstatus") {
        reply = WarnStatusReply(m.data, when);
    } else if (command == "pools") {
        reply = PoolsReply(m.data, when);
    } else if (command == "restart" || command == "reboot") {
        // Restart answers with status 7 and reboot with status 8. The silence itself is scheduled
        // 50 ms later rather than now, so the listener closes after this reply has been handed to
        // Reply.
        reply = StatusOnlyReply(m.data, when, "S", command == "restart" ? 7 : 8,
                                command == "restart" ? "Restart" : "Reboot");
        int miner = h.miner;
        bool reboot = command == "reboot";
        At(Clock::now() + std::chrono::milliseconds(50), [this, miner, reboot] {
            GoSilent(miner, reboot, reboot ? config.rebootSilenceMs : config.restartSilenceMs);
        });
    } else if (command == "pgasetvoltage") {
        // An empty parameter leaves the stored voltage unchanged, and the reply reports the
        // current value. A non-numeric parameter is kept as text but atoi stores 0.
        if (!parameter.empty()) {
            m.data.voltageSetText = parameter;
            m.data.voltageSet = std::atoi(parameter.c_str());
            m.data.hasVoltageSet = true;
        }
        reply = StatusOnlyReply(m.data, when, "S", 71, "Voltage " + std::to_string(m.data.voltageSet));
    } else if (command == "pgasetwarnsafe") {
        int low = 0, high = 0;
        // "40,80" sets low 40 and high 80. "80,40" or a single number gets error 73 and leaves the
        // limits unchanged.
        if (std::sscanf(parameter.c_str(), "%d,%d", &low, &high) == 2 && low <= high) {
            m.data.safeLow = low;
            m.data.safeHigh = high;
            reply = StatusOnlyReply(m.data, when, "S", 72, "Safe temperature set");
        } else {
            reply = StatusOnlyReply(m.data, when, "E", 73, "Invalid safe temperature");
        }
    } else if (command == "pgaGlobalPllset") {
        // Each PLL command lowers the simulated heat by 10 whatever the parameter.
        m.data.heat -= 10;
        reply = StatusOnlyReply(m.data, when, "S", 74, "PLL set to " + parameter);
    } else {
        reply = StatusOnlyReply(m.data, when, "E", 14, "Invalid command");
    }
    // Replies end with a zero byte.
    reply.push_back('\0');
    // The third argument is true for every command when jsonFaultCommand is empty, otherwise only
    // for the command it names.
    Reply(h, std::move(reply), m.spec.jsonFaultCommand.empty() || m.spec.jsonFaultCommand == command);
}

void Engine::GoSilent(int miner, bool servicesToo, int ms)
{
    Miner &m = m_miners[size_t(miner)];
    auto back = Clock::now() + std::chrono::milliseconds(ms);
    if (servicesToo) {
        // A reboot also silences the service port and keeps it down until allBackAt. A restart
        // touches only the JSON port.
        ++m.reboots;
        m.allBackAt = back;
        CloseListener(miner, Port::Service);
    } else {
        ++m.restarts;
    }
    m.jsonBackAt = back;
    CloseListener(miner, Port::Json);
    // Both kinds of silence share jsonBackAt. If a later GoSilent pushed it further, this earlier
    // callback finds the time not yet reached and leaves the reopening to the later one.
    At(back, [this, miner] {
        Miner &x = m_miners[size_t(miner)];
        if (Clock::now() < x.jsonBackAt)
            return; // silenced again meanwhile
        // bootTime restarts here, when the ports come back, not when the silence began.
        x.bootTime = Clock::now();
        ReopenPorts(miner);
    });
}

void Engine::ReopenPorts(int miner)
{
    Miner &m = m_miners[size_t(miner)];
    // An offline miner keeps its ports closed even after its silence ends; SetOnline reopens them
    // later.
    if (!m.online)
        return;
    auto now = Clock::now();
    // Each port reopens only once its own back time has passed and only if it is not already up.
    // So after a reboot the service and JSON ports return together, while after a restart only
    // JSON was down.
    if (now >= m.allBackAt && !m.portUp[int(Port::Service)])
        OpenListener(miner, Port::Service, nullptr);
    if (now >= m.jsonBackAt && !m.portUp[int(Port::Json)])
        OpenListener(miner, Port::Json, nullptr);
}

void Engine::SetOnline(int miner, bool online)
{
    Miner &m = m_miners[size_t(miner)];
    m.online = online;
    if (!online) {
        CloseListener(miner, Port::Json);
        CloseListener(miner, Port::Service);
        CloseListener(miner, Port::Transfer);
    } else {
        // Resetting both back times to the clock's epoch ends any pending silence, so coming
        // online opens both ports at once. The transfer port is not reopened; it opens only for an
        // update.
        m.allBackAt = m.jsonBackAt = Clock::time_point{};
        ReopenPorts(miner);
    }
}

void Engine::SetFault(int miner, Port port, Fault fault)
{
    Miner &m = m_miners[size_t(miner)];
    int p = int(port);
    m.faults[p] = fault;
    if (port == Port::Transfer)
        return; // the transfer listener opens only for an update
    // Refuse closes the listener at once. Any other fault reopens a closed port on an online
    // miner, still subject to ReopenPorts' silence checks.
    if (fault == Fault::Refuse)
        CloseListener(miner, port);
    else if (m.online && !m.portUp[p])
        ReopenPorts(miner);
}

void Engine::HandleService(Handle &h)
{
    int miner = h.miner;
    // Only the first kRequestSize bytes form the request; anything after them is not decoded.
    std::string bytes = h.in.substr(0, kRequestSize);
    ServiceRequest req;
    std::string why;
    // On a decode failure, why holds the reason, which is logged before the connection is dropped
    // without reply.
    if (!DecodeServiceRequest(bytes, req, &why)) {
        Record(miner, h.port, "invalid", why, bytes);
        Close(h.id);
        return;
    }
    std::string code = "code " + std::to_string(req.code);
    switch (req.code) {
    case 4:
        Record(miner, h.port, code, req.text, bytes);
        // Code 4 runs the text through ShellCommand and returns its output with status 200.
        Reply(h, BuildServiceReply("200", ShellCommand(m_miners[size_t(miner)], miner, req.text)));
        return;
    case 5:
        Record(miner, h.port, code, {}, bytes);
        Reply(h, BuildServiceReply("200"));
        return;
    case 6:
        ServiceUpdateOffer(h, req, bytes);
        return;
    case 7:
        ServicePools(h, req, bytes);
        return;
    case 9:
        ServiceIdentity(h, bytes);
        return;
    case 10:
    case 11:
        ServiceRestart(h, req.code == 11, bytes);
        return;
    case 12:
        ServiceLogFile(h, req, bytes);
        return;
    default:
        // Unknown codes are logged and the connection is closed with no reply.
        Record(miner, h.port, code, "unknown code", bytes);
        Close(h.id);
        return;
    }
}

// Code 6: the tool offers a package; the transfer port opens and the verdict follows
// the transfer.
void Engine::ServiceUpdateOffer(Handle &h, const ServiceRequest &req, const std::string &bytes)
{
    int miner = h.miner;
    Miner &m = m_miners[size_t(miner)];
    Record(miner, h.port, "code 6",
           std::to_string(req.packageSize) + " " + std::to_string(req.toolMajorMinor >> 16) + "." +
               std::to_string(req.toolMajorMinor & 0xFFFF) + "." +
               std::to_string(req.toolBuildRevision >> 16) + "." +
               std::to_string(req.toolBuildRevision & 0xFFFF),
           bytes);
    // The Status221 fault answers before any checks and opens no transfer port.
    if (m.faults[int(Port::Service)] == Fault::Status221) {
        Reply(h, BuildServiceReply("221"));
        return;
    }
    // Only one update may be pending per miner. A second offer, or a zero package size, gets 400
    // at once.
    if (m.pendingUpdateConn != 0 || req.packageSize == 0) {
        Reply(h, BuildServiceReply("400"));
        return;
    }
    // The service connection is kept open, unanswered, until Verdict replies to it by this id.
    m.pendingUpdateConn = h.id;
    m.pendingUpdateSize = req.packageSize;
    // With Refuse on the transfer port the offer is still accepted, but nothing listens, so the
    // tool's transfer cannot connect.
    if (m.faults[int(Port::Transfer)] != Fault::Refuse)
        OpenListener(miner, Port::Transfer, nullptr);
    // The verdict follows the transfer; the tool waits up to its update time-out.
    AtDeadline(h, config.idleTimeoutMs * 6);
}

// Code 7: the pool text; the miner reports whether it could read it.
void Engine::ServicePools(Handle &h, const ServiceRequest &req, const std::string &bytes)
{
    int miner = h.miner;
    Miner &m = m_miners[size_t(miner)];
    Record(miner, h.port, "code 7", req.text, bytes);
    // The raw text is stored even when it cannot be read, while parsedPools is replaced by the
    // possibly empty result.
    m.data.poolText = req.text;
    m.data.parsedPools = ParsePoolText(req.text);
    bool ok = !m.data.parsedPools.empty();
    Reply(h, BuildServiceReply(ok ? "200" : "400"));
    // The delayed UDP report repeats the outcome as sub-code 7, result 1 or 0.
    SendReport(miner, 7, ok ? 1 : 0, {}, config.reportDelayMs);
}

// Code 9: name, MAC, version and uptime.
void Engine::ServiceIdentity(Handle &h, const std::string &bytes)
{
    Miner &m = m_miners[size_t(h.miner)];
    Record(h.miner, h.port, "code 9", {}, bytes);
    Reply(h, BuildServiceReply(
                 "200", BuildIdentityBody(m.data.name, m.data.mac, m.data.version + "\n", Elapsed(m))));
}

// Codes 10 and 11: no reply; the program (or the whole miner) goes silent shortly after.
void Engine::ServiceRestart(Handle &h, bool reboot, const std::string &bytes)
{
    int miner = h.miner;
    Record(miner, h.port, reboot ? "code 11" : "code 10", {}, bytes);
    // The connection is marked as having its reply queued and then flushed, so nothing is sent
    // back for codes 10 and 11.
    h.replyQueued = true;
    Flush(h);
    At(Clock::now() + std::chrono::milliseconds(50), [this, miner, reboot] {
        GoSilent(miner, reboot, reboot ? config.rebootSilenceMs : config.restartSilenceMs);
    });
}

// Code 12: the log file, announced by a SENDFILE head.
void Engine::ServiceLogFile(Handle &h, const ServiceRequest &req, const std::string &bytes)
{
    Miner &m = m_miners[size_t(h.miner)];
    Record(h.miner, h.port, "code 12", req.text, bytes);
    const std::string &text = m.data.logText;
    // The announced size is the text length plus logAnnounceExtra, so the head can promise more
    // bytes than follow.
    Reply(h, BuildSendFileHead(uint32_t(text.size()) + m.data.logAnnounceExtra) + text);
}

std::string Engine::ShellCommand(Miner &m, int miner, const std::string &command)
{
    // rfind with position 0 only checks whether the command starts with the prefix.
    auto startsWith = [&command](const char *prefix) { return command.rfind(prefix, 0) == 0; };
    if (command == "cat /root/error.txt")
        return m.data.errorText.empty() ? "cat: can't open '/root/error.txt': No such file or directory"
                                        : m.data.errorText;
    if (command == "ls")
        return "bin\ndev\netc\nlib\nproc\nroot\nsys\ntmp\nusr\nvar\n";
    if (command == "uptime")
        return " up " + std::to_string(Elapsed(m) / 60) + " min,  load average: 0.12, 0.10, 0.08";
    if (command == "rm /etc/cgminer/name.txt") {
        m.data.name.clear();
        return {};
    }
    if (startsWith("/usr/local/sbin/setnetwork.sh")) {
        m.data.networkCommand = command;
        return {};
    }
    if (command == "sh /usr/local/sbin/restore.sh") {
        m.data.poolText.clear();
        m.data.name.clear();
        // Restoring clears the pool text and name and sets voltageSet, but not voltageSetText,
        // which View reports. It also schedules the same silence as a reboot.
        m.data.voltageSet = 88;
        At(Clock::now() + std::chrono::milliseconds(50),
           [this, miner] { GoSilent(miner, true, config.rebootSilenceMs); });
        return {};
    }
    if (startsWith("/usr/local/sbin/snupdate.sh")) {
        std::string arg = command.substr(std::strlen("/usr/local/sbin/snupdate.sh"));
        size_t a = arg.find('"'), b = arg.rfind('"');
        // The serial is the text between the first and the last double quote: `snupdate.sh "AB12"`
        // stores AB12. Without two quotes, the whole rest after the script path is stored, leading
        // space included.
        m.data.serial = (a != std::string::npos && b > a) ? arg.substr(a + 1, b - a - 1) : arg;
        return "SN updated";
    }
    // Any other command echoes its first word: "foo -x" answers "sh: foo: not found".
    std::string word = command.substr(0, command.find(' '));
    return "sh: " + word + ": not found";
}

void Engine::HandleTransferData(Handle &h, const char *data, size_t n)
{
    // Bytes past the announced size are neither hashed nor counted. With expected 100 and received
    // 90, a 20-byte chunk contributes only 10.
    size_t take = h.received + n > h.expected ? size_t(h.expected - h.received) : n;
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(h.md5), data, take);
    if (h.received == 0)
        h.in.assign(data, take < 64 ? take : 64); // the package's first bytes
    h.received += take;
    AtDeadline(h, config.idleTimeoutMs);
    // handled stops a second verdict if more data arrives after the package is complete.
    if (h.received < h.expected || h.handled)
        return;
    h.handled = true;
    int miner = h.miner;
    std::string md5 = Md5Final(h.md5);
    Md5Free(h.md5);
    std::string version;
    // An empty firmware list accepts any package. Otherwise the MD5 must match a listed entry,
    // whose version is then adopted.
    bool ok = config.firmware.empty();
    for (const Firmware &f : config.firmware)
        if (f.md5Hex == md5) {
            ok = true;
            version = f.version;
        }
    if (config.firmware.empty()) {
        // A package made by MakeFirmwarePackage names its version in its first line.
        const std::string tag = "minersim-firmware ";
        if (h.in.rfind(tag, 0) == 0)
            version = h.in.substr(tag.size(), h.in.find('\n') - tag.size());
    }
    Record(miner, Port::Transfer, "transfer-complete", std::to_string(h.received) + " " + md5, h.in);
    // The transfer connection is closed before the verdict, which also closes the transfer
    // listener.
    Close(h.id);
    Verdict(miner, ok, version, ok ? "" : "unknown package " + md5);
}

void Engine::Verdict(int miner, bool ok, const std::string &version, const std::string &why)
{
    Miner &m = m_miners[size_t(miner)];
    // The waiting service connection may already be gone; it is answered only if Get still finds
    // it.
    Handle *service = Get(m.pendingUpdateConn);
    m.pendingUpdateConn = 0;
    CloseListener(miner, Port::Transfer);
    if (ok) {
        ++m.firmwareUpdates;
        // An accepted package without a known version counts as an update but keeps the old
        // version string.
        if (!version.empty())
            m.data.version = version;
    }
    if (!why.empty())
        Record(miner, Port::Service, "verdict", why, {});
    if (service)
        Reply(*service, BuildServiceReply(ok ? "200" : "400"));
    // The result also goes out as a UDP report with sub-code 4, whether or not the service
    // connection was answered.
    SendReport(miner, 4, ok ? 1 : 0, {}, config.reportDelayMs);
}

void Engine::SendDatagram(std::string bytes)
{
    // A report port of 0 disables all outgoing datagrams, and an unparsable report address drops
    // them silently.
    if (config.reportPort == 0)
        return;
    sockaddr_in sa{};
    if (!ToSockaddr(config.reportAddress, config.reportPort, sa))
        return;
    ::sendto(m_udpOut, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

void Engine::SendReport(int miner, uint16_t subCode, uint32_t result, const std::string &text, int delayMs)
{
    // The text is captured by value, and the miner is looked up again when the timer fires. So the
    // magic reflects wrongMagic at send time, not at call time.
    At(Clock::now() + std::chrono::milliseconds(delayMs), [this, miner, subCode, result, text] {
        Miner &m = m_miners[size_t(miner)];
        SendDatagram(BuildResultReport(m.data.mac, subCode, result, text, OutgoingMagic(m)));
    });
}

void Engine::SendAnnouncement(int miner)
{
    Miner &m = m_miners[size_t(miner)];
    SendDatagram(BuildAnnouncement(m.spec.address, m.data.mac, OutgoingMagic(m)));
}

void Engine::OnDatagram(Handle &h)
{
    char buf[2048];
    // Datagrams are read until recv returns a negative value, so one wake-up handles every queued
    // packet.
    while (true) {
        ssize_t n = ::recv(h.fd, buf, sizeof buf, 0);
        if (n < 0)
            return;
        std::string_view bytes(buf, size_t(n));
        DeviceDatagram d;
        // Undecodable packets, and packets whose magic differs from kDatagramMagic, are dropped
        // without a log entry.
        if (!DecodeDatagram(bytes, d) || d.magic != kDatagramMagic)
            continue;
        // Code 4 carries the target MAC at a different offset than code 5. Upper-casing makes the
        // m_byMac lookup match regardless of letter case.
        std::string mac = d.code == 4 ? d.macAt104 : d.macAt8;
        for (char &c : mac)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto it = m_byMac.find(mac);
        int miner = it == m_byMac.end() ? -1 : it->second;
        // Only codes 4 and 5 addressed to a known, online miner go on. Everything else is dropped
        // unlogged.
        if (miner < 0 || (d.code != 4 && d.code != 5))
            continue;
        Miner &m = m_miners[size_t(miner)];
        if (!m.online)
            continue;
        // Structural faults are logged as "invalid" on the JSON port, and the datagram has no
        // further effect.
        if (std::string fault = DatagramFault(d, bytes.size()); !fault.empty()) {
            Record(miner, Port::Json, "invalid", fault, bytes);
            continue;
        }
        if (d.code == 4) {
            Record(miner, Port::Json, "datagram 4", mac, bytes);
        } else {
            Record(miner, Port::Json, "datagram 5", d.nameAt48, bytes);
            m.data.name = d.nameAt48;
            // Setting the name is reported as sub-code 20; an empty name is stored but reported
            // with result 0.
            SendReport(miner, 20, d.nameAt48.empty() ? 0 : 1, d.nameAt48, config.reportDelayMs);
        }
    }
}

bool Engine::StartFetch(int miner, const std::string &server, uint16_t port, uint64_t offset,
                        uint64_t expected)
{
    Miner &m = m_miners[size_t(miner)];
    sockaddr_in local{}, remote{};
    // Binding to the miner's own address makes the fetch reach the server from that miner's
    // address.
    if (!ToSockaddr(m.spec.address, 0, local) || !ToSockaddr(server, port, remote))
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    int r = ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
    // The socket is non-blocking, so EINPROGRESS is the normal outcome; completion is noticed
    // later through the write watch.
    if (r != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return false;
    }
    Handle &h = Add(Handle::Fetch, fd, miner, Port::Transfer);
    // The sender name is the MAC without separators: the server splits the line at every
    // ":", so a MAC written with colons would shift the command and offset fields.
    std::string sender;
    for (char c : m.data.mac)
        if (c != ':' && c != '-')
            sender += c;
    if (sender.empty())
        sender = "miner"; // an empty field would vanish in the run of separators
    char line[128];
    // The id is cut to its low 16 bits and written in hex, and the offset is in hex as well. For
    // id 0x12345, MAC "AA:BB:CC:DD:EE:FF" and offset 4096, the line is
    // "1:2345:AABBCCDDEEFF:96:1000".
    std::snprintf(line, sizeof line, "1:%x:%s:96:%llx", unsigned(h.id & 0xFFFF), sender.substr(0, 31).c_str(),
                  static_cast<unsigned long long>(offset));
    h.requestLine = line;
    h.expected = expected;
    h.md5 = Md5New();
    h.wantWrite = true;
    Watch(h);
    // The previous fetch's results are cleared so View shows only this fetch once it ends.
    m.fetchedBytes = 0;
    m.fetchedMd5.clear();
    Record(miner, Port::Transfer, "fetch", h.requestLine, h.requestLine);
    // The connection gets 3000 ms to start; each data chunk then resets the deadline to 1000 ms.
    AtDeadline(h, 3000);
    return true;
}

void Engine::OnFetchData(Handle &h, const char *data, size_t n)
{
    // Unlike an incoming transfer, every byte is hashed here, even past the expected size.
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(h.md5), data, n);
    h.received += n;
    AtDeadline(h, 1000);
    // An expected size of 0 never completes by count, so such a fetch ends only through
    // FinishFetch being called elsewhere, such as on the deadline.
    if (h.expected && h.received >= h.expected)
        FinishFetch(h, "complete");
}

void Engine::FinishFetch(Handle &h, const char *why)
{
    Miner &m = m_miners[size_t(h.miner)];
    // Results stay on the miner after the connection closes, for View to report.
    m.fetchedBytes = h.received;
    m.fetchedMd5 = Md5Final(h.md5);
    Record(h.miner, Port::Transfer, "fetch-end", std::string(why) + " " + std::to_string(h.received), {});
    Close(h.id);
}

} // namespace minersim
