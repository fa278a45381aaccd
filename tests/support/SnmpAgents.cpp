/*
 * Runs SNMP v2c test agents on loopback UDP. One kind runs in-process: it parses each request with
 * a small BER reader and replies with whatever a test script returns. The other launches snmpsimd
 * as a child process serving a recorded table. ScriptedAgent's constructor binds the socket, reads
 * back the port and only then starts the thread running Run. Run polls, parses, counts, asks the
 * script and encodes a GetResponse. The destructor sets the stop flag and joins before closing the
 * socket. SnmpSimAgent writes the data file, forks the simulator under `timeout`, and
 * WaitUntilReady probes it with walks until one succeeds.
 */
#include "support/SnmpAgents.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "switchmap/SnmpWalk.h"

namespace {

// ---- BER, as much as a v2c agent needs ----

std::string EncodeLength(size_t length)
{
    // Short form: lengths below 128 take one byte. Otherwise the first byte is 0x80 plus the count
    // of big-endian length bytes that follow, so 300 (0x12C) becomes 0x82 0x01 0x2C.
    if (length < 0x80)
        return std::string(1, static_cast<char>(length));
    std::string bytes;
    while (length > 0) {
        bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
        length >>= 8;
    }
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// Tag byte, encoded length, then content; nesting these calls is how SEQUENCEs and PDUs are built.
std::string Tlv(uint8_t tag, const std::string &content)
{
    return std::string(1, static_cast<char>(tag)) + EncodeLength(content.size()) + content;
}

// Minimal big-endian two's complement. Bytes are prepended from the low end until what remains is
// only sign extension of the leading byte. So 128 gives 0x00 0x80, because 0x80 alone would read
// as negative, and -1 gives the single byte 0xFF.
std::string IntegerContent(int64_t value)
{
    std::string bytes;
    for (;;) {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
        int64_t rest = value >> 8;
        bool signBit = (static_cast<uint8_t>(bytes.front()) & 0x80) != 0;
        if ((rest == 0 && !signBit) || (rest == -1 && signBit))
            break;
        value = rest;
    }
    return bytes;
}

// Big-endian bytes with a zero prepended when the top bit is set, so the value never decodes as
// negative. Zero encodes as one 0x00 byte.
std::string UnsignedContent(uint64_t value)
{
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value > 0);
    if (static_cast<uint8_t>(bytes.front()) & 0x80)
        bytes.insert(bytes.begin(), '\0');
    return bytes;
}

std::string OidContent(const Oid &oid)
{
    std::string bytes;
    // Base-128 subidentifier: the low 7 bits come last and every earlier byte carries the 0x80
    // continuation flag, so 300 becomes 0x82 0x2C.
    auto subid = [&bytes](uint64_t value) {
        std::string piece(1, static_cast<char>(value & 0x7F));
        while ((value >>= 7) > 0)
            piece.insert(piece.begin(), static_cast<char>(0x80 | (value & 0x7F)));
        bytes += piece;
    };
    // An OID of fewer than two arcs encodes as a single zero byte.
    if (oid.size() < 2)
        return std::string(1, '\0');
    // The first two arcs share one subidentifier, 40 * first + second; 1.3 gives 43.
    subid(uint64_t{oid[0]} * 40 + oid[1]);
    for (size_t i = 2; i < oid.size(); ++i)
        subid(oid[i]);
    return bytes;
}

// Cursor over a received packet. `ok` turns false at the first header that does not fit and never
// turns true again. After that, Content returns empty strings, so a caller can check once after
// several reads.
struct Reader {
    const std::string &bytes;
    size_t pos = 0;
    bool ok = true;

    // Reads one TLV header; returns the tag and sets `length`.
    uint8_t Header(size_t &length)
    {
        // At least the tag byte and the first length byte must remain.
        if (pos + 2 > bytes.size()) {
            ok = false;
            return 0;
        }
        uint8_t tag = static_cast<uint8_t>(bytes[pos++]);
        uint8_t first = static_cast<uint8_t>(bytes[pos++]);
        length = first;
        // Long form: the low 7 bits count the big-endian length bytes that follow.
        if (first & 0x80) {
            length = 0;
            for (int n = first & 0x7F; n > 0; --n) {
                if (pos >= bytes.size()) {
                    ok = false;
                    return 0;
                }
                length = (length << 8) | static_cast<uint8_t>(bytes[pos++]);
            }
        }
        // The tag is still returned when the length runs past the end, so callers must test `ok`
        // as well as the tag.
        if (pos + length > bytes.size())
            ok = false;
        return tag;
    }
    std::string Content(size_t length)
    {
        if (!ok)
            return {};
        // Advances past the content so the next Header reads the following element. Constructed
        // types are stepped into by reading only their header.
        std::string content = bytes.substr(pos, length);
        pos += length;
        return content;
    }
};

int64_t DecodeInteger(const std::string &content)
{
    // Starts from all ones when the first byte's top bit is set, so the result is sign-extended:
    // 0xFF 0x7F decodes to -129. Empty content decodes to 0.
    int64_t value = content.empty() || !(static_cast<uint8_t>(content[0]) & 0x80) ? 0 : -1;
    for (char c : content)
        value = (value << 8) | static_cast<uint8_t>(c);
    return value;
}

// Gathers 7-bit groups until a byte without the continuation bit ends a subidentifier. The first
// one is split into two arcs, with the first capped at 2; for example, 43 gives 1.3.
Oid DecodeOid(const std::string &content)
{
    Oid oid;
    uint64_t value = 0;
    for (char c : content) {
        value = (value << 7) | (static_cast<uint8_t>(c) & 0x7F);
        if (!(static_cast<uint8_t>(c) & 0x80)) {
            if (oid.empty()) {
                oid.push_back(static_cast<uint32_t>(std::min<uint64_t>(value / 40, 2)));
                oid.push_back(static_cast<uint32_t>(value - 40 * oid[0]));
            } else {
                oid.push_back(static_cast<uint32_t>(value));
            }
            value = 0;
        }
    }
    return oid;
}

// Only the parts of a request that the agent uses; everything else is skipped.
struct Request {
    std::string community;
    uint8_t pduType = 0;
    int64_t requestId = 0;
    Oid oid;
};

// Reads in message order: outer SEQUENCE, version (only 1, meaning v2c, is accepted), community,
// then the PDU header. Its tag becomes pduType without a check. Next come the request-id, the
// skipped error fields, and then the varbind list, where only the first varbind's OID is kept.
std::optional<Request> ParseRequest(const std::string &packet)
{
    Reader r{packet};
    size_t length = 0;
    Request request;
    if (r.Header(length) != 0x30 || !r.ok)
        return std::nullopt;
    if (r.Header(length) != 0x02 || !r.ok)
        return std::nullopt;
    if (DecodeInteger(r.Content(length)) != 1) // v2c only
        return std::nullopt;
    if (r.Header(length) != 0x04 || !r.ok)
        return std::nullopt;
    request.community = r.Content(length);
    request.pduType = r.Header(length);
    if (!r.ok)
        return std::nullopt;
    if (r.Header(length) != 0x02 || !r.ok)
        return std::nullopt;
    request.requestId = DecodeInteger(r.Content(length));
    // These headers are not tag-checked; a failure among them still rejects the packet at the OID
    // check, because `ok` stays false.
    r.Header(length);
    r.Content(length); // error status
    r.Header(length);
    r.Content(length); // error index
    r.Header(length);  // varbind list
    r.Header(length);  // first varbind
    if (r.Header(length) != 0x06 || !r.ok)
        return std::nullopt;
    request.oid = DecodeOid(r.Content(length));
    if (!r.ok)
        return std::nullopt;
    return request;
}

// Builds a GetResponse (0xA2) that echoes the request-id and community. It carries the answer's
// error status and index, plus every varbind in order as a SEQUENCE of OID and the already-encoded
// value.
std::string EncodeResponse(const Request &request, const AgentAnswer &answer)
{
    std::string varbinds;
    for (const AgentVarBind &var : answer.vars)
        varbinds += Tlv(0x30, Tlv(0x06, OidContent(var.oid)) + Tlv(var.tag, var.content));
    std::string pdu = Tlv(0x02, IntegerContent(request.requestId)) +
                      Tlv(0x02, IntegerContent(answer.errorStatus)) +
                      Tlv(0x02, IntegerContent(answer.errorIndex)) + Tlv(0x30, varbinds);
    std::string message = Tlv(0x02, IntegerContent(1)) + Tlv(0x04, request.community) + Tlv(0xA2, pdu);
    return Tlv(0x30, message);
}

} // namespace

// A leading dot is skipped and a trailing dot just ends the loop. An empty or non-numeric arc, as
// in "1..3", makes stoul throw.
Oid ParseOid(const std::string &text)
{
    Oid oid;
    size_t start = text.empty() || text[0] != '.' ? 0 : 1;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        oid.push_back(static_cast<uint32_t>(std::stoul(text.substr(start, dot - start))));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return oid;
}

Oid Append(Oid base, std::initializer_list<uint32_t> more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

AgentVarBind AgentVarBind::Integer(Oid oid, int64_t value)
{
    return {std::move(oid), 0x02, IntegerContent(value)};
}

// The tag comes from the caller, for example 0x41 for Counter32.
AgentVarBind AgentVarBind::Unsigned(Oid oid, uint8_t tag, uint32_t value)
{
    return {std::move(oid), tag, UnsignedContent(value)};
}

AgentVarBind AgentVarBind::String(Oid oid, std::string bytes)
{
    return {std::move(oid), 0x04, std::move(bytes)};
}

AgentVarBind AgentVarBind::Null(Oid oid)
{
    return {std::move(oid), 0x05, {}};
}

// Exceptions carry only their tag, with empty content.
AgentVarBind AgentVarBind::Exception(Oid oid, uint8_t tag)
{
    return {std::move(oid), tag, {}};
}

// Port 0 in sin_port lets the kernel choose, and getsockname reads the choice back. If bind fails,
// the constructor returns with no thread and Port() stays 0.
ScriptedAgent::ScriptedAgent(const std::string &address, Script script) : m_script(std::move(script))
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return;
    socklen_t size = sizeof(addr);
    ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&addr), &size);
    m_port = ntohs(addr.sin_port);
    // Started last, so Run only ever sees a bound socket and a set port.
    m_thread = std::thread([this] { Run(); });
}

ScriptedAgent::~ScriptedAgent()
{
    // Run sees the flag within one 20 ms poll. Closing the socket after the join keeps the thread
    // from using a closed descriptor.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

void ScriptedAgent::Run()
{
    // Large enough for any IPv4 UDP datagram, so a request is never truncated.
    std::string buffer(65536, '\0');
    while (!m_stop) {
        pollfd pfd{m_socket, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        ssize_t n = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                               &fromSize);
        if (n <= 0)
            continue;
        std::optional<Request> request = ParseRequest(buffer.substr(0, static_cast<size_t>(n)));
        // Unparseable packets get no reply and are not counted.
        if (!request)
            continue;
        // Counted before the script runs, so requests the script leaves unanswered still count.
        ++m_requests;
        std::optional<AgentAnswer> answer = m_script(request->pduType, request->oid);
        // A nullopt answer sends nothing, which lets a test play a silent agent.
        if (!answer)
            continue;
        std::string reply = EncodeResponse(*request, *answer);
        ::sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fromSize);
    }
}

ScriptedAgent::Script TableScript(std::vector<AgentVarBind> table)
{
    std::sort(table.begin(), table.end(),
              [](const AgentVarBind &a, const AgentVarBind &b) { return a.oid < b.oid; });
    return [table = std::move(table)](uint8_t, const Oid &requested) -> std::optional<AgentAnswer> {
        for (const AgentVarBind &var : table) {
            if (var.oid > requested)
                return AgentAnswer{0, 0, {var}};
        }
        return AgentAnswer{0, 0, {AgentVarBind::Exception(requested, 0x82)}};
    };
}

// ---- snmpsimd ----

namespace {
constexpr const char *kSnmpSimPath = "/usr/bin/snmpsimd";
// Always written first, a string at sysDescr.0 inside the subtree that WaitUntilReady walks, so
// readiness never depends on the test's records.
constexpr const char *kSysDescrRecord = "1.3.6.1.2.1.1.1.0|4|FarmPilot test switch";
} // namespace

// True only if the binary exists at this fixed path and is executable.
bool SnmpSimAgent::Installed()
{
    return ::access(kSnmpSimPath, X_OK) == 0;
}

SnmpSimAgent::SnmpSimAgent(const std::filesystem::path &workDir, const std::string &address, int port,
                           const std::vector<std::string> &records)
    : m_address(address), m_port(port)
{
    // Directory names carry the address, so agents on different addresses can share one work
    // directory.
    std::filesystem::path data = workDir / ("snmpsim-" + address + "-data");
    std::filesystem::path cache = workDir / ("snmpsim-" + address + "-cache");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(cache);
    // The simulator refuses to run as root and drops to an unprivileged user, which must
    // be able to read the table and write its index.
    std::filesystem::permissions(workDir, std::filesystem::perms::all ^ std::filesystem::perms::others_write);
    // Fully open so the unprivileged user can write its index there.
    std::filesystem::permissions(cache, std::filesystem::perms::all);
    {
        // The inner block closes the file, flushing it before the fork.
        std::ofstream out(data / "public.snmprec");
        out << kSysDescrRecord << "\n";
        for (const std::string &record : records)
            out << record << "\n";
    }
    // `timeout 60` ends the simulator after a minute even if the destructor never runs; logging is
    // turned off.
    std::vector<std::string> args = {"timeout",
                                     "60",
                                     kSnmpSimPath,
                                     "--data-dir=" + data.string(),
                                     "--cache-dir=" + cache.string(),
                                     "--agent-udpv4-endpoint=" + address + ":" + std::to_string(port),
                                     "--logging-method=null"};
    // User and group to drop to are passed only when running as root.
    if (::geteuid() == 0) {
        args.push_back("--process-user=nobody");
        args.push_back("--process-group=nogroup");
    }
    // These pointers stay valid because `args` outlives the exec.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // If fork fails, m_pid is -1 and the destructor does nothing. A child whose exec fails exits
    // with 127.
    m_pid = ::fork();
    if (m_pid == 0) {
        // Dies with the test process; `timeout` passes the signal on to the simulator.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execvp("timeout", argv.data());
        ::_exit(127);
    }
}

SnmpSimAgent::~SnmpSimAgent()
{
    // SIGTERM goes to `timeout`, which passes it on. waitpid then reaps the child, so no zombie is
    // left.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool SnmpSimAgent::WaitUntilReady() const
{
    SnmpWalkTarget target;
    target.peer = m_address;
    target.port = m_port;
    // 100 ms and no retries make each probe fail fast, leaving WaitFor to repeat it for up to 15
    // s.
    target.timeoutUs = 100000;
    target.retries = 0;
    return testsupport::WaitFor(
        [&] {
            int count = 0;
            // Ready means a walk of the system subtree completed and returned at least one
            // variable.
            WalkEnd end = WalkSubtree(target, "1.3.6.1.2.1.1", [&](std::string_view) { ++count; }, {});
            return end == WalkEnd::Completed && count > 0;
        },
        std::chrono::milliseconds(15000));
}
