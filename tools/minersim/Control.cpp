/*
 * Serves the miner simulator's text control channel. OnControlData gathers socket bytes into
 * newline-ended lines and hands each to RunControlLine, which splits off a verb and a miner
 * address. It then applies the verb to that miner's state while holding the engine mutex, and the
 * reply ("ok", an error, help text or a show line) is sent back on the same socket. Successful
 * changing verbs end by waking the engine so it acts on the new state.
 */
#include <cstdlib>
#include <sstream>

#include "minersim/Engine.h"

#include <sys/socket.h>

namespace minersim {

namespace {

// Returned for an empty line or "help", and appended to the unknown-verb error.
const char *const kHelp = "commands: offline ADDR | online ADDR | heat ADDR CELSIUS | hashrate ADDR FACTOR | "
                          "announce ADDR | report-name ADDR | fault ADDR json|service|transfer FAULT | "
                          "magic ADDR wrong|right | error-text ADDR TEXT | log ADDR BYTES [MISSING] | fetch "
                          "ADDR SERVER PORT [OFFSET [BYTES]] | "
                          "show ADDR | help";

// Maps the three port names; on any other text it returns false and leaves port unchanged.
bool ParsePort(const std::string &text, Port &port)
{
    if (text == "json")
        port = Port::Json;
    else if (text == "service")
        port = Port::Service;
    else if (text == "transfer")
        port = Port::Transfer;
    else
        return false;
    return true;
}

} // namespace

std::string RunControlLine(Engine &engine, const std::string &line)
{
    std::istringstream in(line);
    std::string verb, address;
    in >> verb >> address;
    // Checked before locking, so help works without a known miner address.
    if (verb.empty() || verb == "help")
        return kHelp;
    // Held until return, so each change to a miner and the following Wake happen under the engine
    // mutex.
    std::lock_guard lock(engine.mutex);
    int miner = engine.FindMiner(address);
    if (miner < 0)
        return "error: no miner at '" + address + "'";
    Miner &m = engine.MinerAt(miner);
    std::string answer = "ok";
    if (verb == "offline" || verb == "online") {
        engine.SetOnline(miner, verb == "online");
    } else if (verb == "heat") {
        double celsius = 0;
        if (!(in >> celsius))
            return "error: heat needs degrees";
        // Adds to the current reading, so a negative value cools the miner.
        m.data.heat += celsius;
    } else if (verb == "hashrate") {
        double factor = 0;
        if (!(in >> factor) || factor < 0)
            return "error: hashrate needs a factor such as 0.5";
        m.data.hashFactor = factor;
    } else if (verb == "announce") {
        engine.SendAnnouncement(miner);
    } else if (verb == "report-name") {
        engine.SendReport(miner, 21, 1, m.data.name, 0);
    } else if (verb == "fault") {
        std::string portText, faultText;
        in >> portText >> faultText;
        Port port;
        Fault fault;
        if (!ParsePort(portText, port) || !ParseFault(faultText, fault))
            return "error: fault ADDR json|service|transfer none|refuse|silent|close|garbage|split|"
                   "slow|huge|short|201|221|deep|fat";
        engine.SetFault(miner, port, fault);
    } else if (verb == "magic") {
        std::string which;
        in >> which;
        if (which != "wrong" && which != "right")
            return "error: magic ADDR wrong|right";
        m.spec.wrongMagic = which == "wrong";
    } else if (verb == "error-text") {
        std::string rest;
        std::getline(in, rest);
        // getline keeps the space that followed the address; substr(1) drops just that separator,
        // and an empty rest clears the error text.
        m.data.errorText = rest.empty() ? rest : rest.substr(1);
    } else if (verb == "log") {
        // A log of BYTES bytes of text; the head announces MISSING bytes more than follow.
        long long bytes = -1, missing = 0;
        in >> bytes;
        // BYTES is required and limited to 64 MiB.
        if (!in || bytes < 0 || bytes > 64LL * 1024 * 1024)
            return "error: log ADDR BYTES [MISSING]";
        if (!(in >> missing))
            missing = 0;
        // MISSING is optional, and bytes + missing must fit in 32 bits so the uint32_t cast below
        // keeps the announced total; with 100 bytes, up to 4294967195 may be missing.
        if (missing < 0 || missing > 0xFFFFFFFFLL - bytes)
            return "error: log ADDR BYTES [MISSING]";
        std::string text;
        text.reserve(size_t(bytes));
        for (long long i = 0; i < bytes; ++i)
            text += (i % 64 == 63) ? '\n' : char('a' + i % 26);
        m.data.logText = std::move(text);
        m.data.logAnnounceExtra = uint32_t(missing);
    } else if (verb == "fetch") {
        std::string server;
        unsigned port = 0;
        unsigned long long offset = 0, bytes = 0;
        in >> server >> port;
        in >> offset >> bytes;
        // OFFSET and BYTES stay 0 when absent; the port is range-checked before it is narrowed to
        // uint16_t.
        if (server.empty() || port == 0 || port > 65535 ||
            !engine.StartFetch(miner, server, uint16_t(port), offset, bytes))
            return "error: fetch ADDR SERVER PORT [OFFSET [BYTES]] could not start";
    } else if (verb == "show") {
        std::ostringstream out;
        out << m.spec.address << " model=" << m.data.model << " name=" << m.data.name << " mac=" << m.data.mac
            << " version=" << m.data.version << " online=" << (m.online ? 1 : 0)
            << " elapsed=" << engine.Elapsed(m) << " heat=" << m.data.heat
            << " hashfactor=" << m.data.hashFactor << " json=" << FaultName(m.faults[0])
            << " service=" << FaultName(m.faults[1]) << " transfer=" << FaultName(m.faults[2]);
        return out.str();
    } else {
        return std::string("error: unknown command '") + verb + "'; " + kHelp;
    }
    // Reached only by successful changing verbs; errors and show return earlier without waking the
    // engine.
    engine.Wake();
    return answer;
}

} // namespace minersim

namespace minersim {

// Consumes only complete lines, leaving a partial line in h.in for the next read; a trailing CR is
// removed so CRLF clients work.
void Engine::OnControlData(Handle &h, const char *data, size_t n)
{
    h.in.append(data, n);
    size_t nl;
    while ((nl = h.in.find('\n')) != std::string::npos) {
        std::string line = h.in.substr(0, nl);
        h.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer = RunControlLine(*this, line) + "\n";
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        ssize_t r = ::send(h.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        (void)r;
    }
    // Checked after the loop, so only an unterminated remainder longer than 4096 bytes closes the
    // connection.
    if (h.in.size() > 4096)
        Close(h.id);
}

} // namespace minersim
