/*
 * Moves the bytes of the connections. Requests are gathered until whole: a JSON object, or a
 * fixed-size service request. Each request is handed to the protocol handlers, and the reply each
 * one builds is reshaped by the port's fault. Replies queue as timed pieces. Flush sends each
 * piece once it is due, schedules a timer for a piece not yet due, and waits for EPOLLOUT when the
 * socket is full. When a reply has drained, Finish half-closes the connection, and later requests
 * are still read and logged until EOF or the linger deadline.
 */
#include "minersim/Engine.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "minersim/EngineUtil.h"
#include "minersim/Wire.h"

// The connections' bytes: reading requests until they are whole, shaping replies by the
// port's fault, writing them out in timed pieces, and the record of every request.
namespace minersim {

namespace {

// The reply as a port with `fault` sends it; Silent and the timing faults leave it whole.
void ShapeReply(std::string &bytes, Fault fault, bool json)
{
    switch (fault) {
    case Fault::Garbage:
        // A JSON reply becomes 300 garbage bytes ended by a NUL; a service reply becomes garbage
        // of exactly kReplySize.
        bytes = json ? Garbage(300) + std::string(1, '\0') : Garbage(kReplySize);
        break;
    case Fault::Huge:
        if (json) {
            // Still one valid reply: the envelope carries a member no reader uses.
            std::string text = bytes.substr(0, bytes.size() - 2); // without "}" and NUL
            bytes = text + ",\"padding\":\"" + std::string(1100000, 'x') + "\"}" + std::string(1, '\0');
        }
        break;
    case Fault::Deep:
    case Fault::Fat:
        if (json) {
            // Valid JSON still, but shaped as no miner's reply is: too deep, or too many values.
            std::string padding;
            if (fault == Fault::Deep) {
                // 1001 nested arrays; the Fat branch builds "[0" plus 299999 ",0" plus "]", 600001
                // characters.
                padding = std::string(1001, '[') + std::string(1001, ']');
            } else {
                padding.reserve(600002);
                padding = "[0";
                for (int i = 1; i < 300000; ++i)
                    padding += ",0";
                padding += ']';
            }
            bytes =
                bytes.substr(0, bytes.size() - 2) + ",\"padding\":" + padding + "}" + std::string(1, '\0');
        }
        break;
    case Fault::ShortReply:
        // JSON replies lose their second half, closing brace and NUL included; service replies
        // come out one byte short of kReplySize.
        if (json)
            bytes.resize(bytes.size() / 2);
        else
            bytes.resize(kReplySize - 1);
        break;
    case Fault::Status201:
    case Fault::Status221:
        // Only when the reply has at least 16 bytes and bytes 8 to 15 are not "SENDFILE": the
        // three bytes at offset 8 are overwritten.
        if (!json && bytes.size() >= 16 && bytes.compare(8, 8, "SENDFILE") != 0)
            bytes.replace(8, 3, fault == Fault::Status201 ? "201" : "221");
        break;
    default:
        break;
    }
}

} // namespace

void Engine::ReadStream(uint64_t id)
{
    char buf[65536];
    while (true) {
        // Looked up on every pass because a data or EOF callback may close the handle.
        Handle *x = Get(id);
        if (!x)
            return;
        ssize_t n = ::recv(x->fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (x->kind == Handle::Conn)
                OnConnData(*x, buf, size_t(n));
            else if (x->kind == Handle::Fetch)
                OnFetchData(*x, buf, size_t(n));
            else
                OnControlData(*x, buf, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        // n is 0 (peer closed) or an error other than EAGAIN and EINTR; each kind ends in its own
        // way.
        if (x->kind == Handle::Conn)
            OnConnEof(*x);
        else if (x->kind == Handle::Fetch)
            FinishFetch(*x, n == 0 ? "server closed" : "receive error");
        else
            Close(id);
        return;
    }
}

void Engine::OnConnData(Handle &h, const char *data, size_t n)
{
    // Transfer connections carry raw file bytes, so they skip request framing entirely.
    if (h.port == Port::Transfer) {
        HandleTransferData(h, data, n);
        return;
    }
    if (h.finishing || h.handled) {
        // A follow-up on a connection already answered: the inspection sends one after
        // "summary" and reads nothing back.
        if (h.port == Port::Json) {
            h.in.append(data, n);
            // Only the first complete object of this read is taken; the remainder stays in h.in.
            size_t end = CompleteJsonObject(h.in);
            if (end) {
                std::string request = h.in.substr(0, end);
                h.in.erase(0, end);
                std::string command, parameter;
                if (ParseJsonRequest(request, command, parameter)) {
                    Record(h.miner, h.port, command, parameter, request);
                    // This follow-up command lowers the miner's heat by 10.
                    if (command == "pgaGlobalPllset")
                        m_miners[size_t(h.miner)].data.heat -= 10;
                }
            }
        }
        return;
    }
    h.in.append(data, n);
    if (h.port == Port::Json) {
        size_t end = CompleteJsonObject(h.in);
        if (end) {
            std::string request = h.in.substr(0, end);
            h.in.erase(0, end);
            // Marked before HandleJson so further bytes on this connection take the follow-up path
            // above.
            h.handled = true;
            HandleJson(h, request);
        } else if (h.in.size() > 65536) {
            Record(h.miner, h.port, "invalid", "request without end", h.in);
            Close(h.id);
        }
        return;
    }
    // A service request is answered once kRequestSize bytes have arrived; handled then stops any
    // second answer.
    if (h.in.size() >= kRequestSize) {
        h.handled = true;
        HandleService(h);
    }
}

void Engine::OnConnEof(Handle &h)
{
    if (h.port == Port::Transfer && h.received < h.expected) {
        // Copied first because Close frees h, and Verdict is called afterwards: expected 1000 with
        // 600 received gives "transfer ended after 600 of 1000 bytes".
        int miner = h.miner;
        std::string why = "transfer ended after " + std::to_string(h.received) + " of " +
                          std::to_string(h.expected) + " bytes";
        Record(miner, h.port, "transfer-incomplete", why, {});
        Close(h.id);
        Verdict(miner, false, {}, why);
        return;
    }
    if (!h.handled && !h.in.empty()) {
        std::string what = h.port == Port::Json ? "incomplete JSON request"
                                                : "request of " + std::to_string(h.in.size()) + " bytes";
        Record(h.miner, h.port, "invalid", what, h.in);
    }
    // Returning keeps the handle, so pending or timed pieces still go out; Flush then calls
    // Finish.
    if (!h.out.empty() && !h.finishing) {
        // The peer half-closed; let the reply go out first.
        return;
    }
    Close(h.id);
}

void Engine::Reply(Handle &h, std::string bytes, bool faultApplies)
{
    Miner &m = m_miners[size_t(h.miner)];
    // faults is indexed by the port's enum value.
    Fault fault = faultApplies ? m.faults[int(h.port)] : Fault::None;
    auto now = Clock::now();
    // A silent port queues nothing; the connection is left to its idle deadline.
    if (fault == Fault::Silent)
        return;
    ShapeReply(bytes, fault, h.port == Port::Json);
    QueueReply(h, std::move(bytes), fault, now);
    h.replyQueued = true;
    if (fault == Fault::Slow)
        AtDeadline(h, config.slowReplyMs + config.idleTimeoutMs);
    Flush(h);
}

void Engine::QueueReply(Handle &h, std::string bytes, Fault fault, Clock::time_point now)
{
    if (fault == Fault::Split && bytes.size() > 1) {
        // At most five pieces of ceil(size/pieces) bytes, each splitPauseMs after the last: 12
        // bytes give step 3 and four pieces at 0, 1, 2 and 3 pauses.
        size_t pieces = bytes.size() < 5 ? bytes.size() : 5;
        size_t step = (bytes.size() + pieces - 1) / pieces;
        for (size_t i = 0; i * step < bytes.size(); ++i)
            h.out.push_back({bytes.substr(i * step, step),
                             now + std::chrono::milliseconds(config.splitPauseMs * int(i))});
    } else {
        auto at = fault == Fault::Slow ? now + std::chrono::milliseconds(config.slowReplyMs) : now;
        h.out.push_back({std::move(bytes), at});
    }
}
void Engine::Flush(Handle &h)
{
    uint64_t id = h.id;
    while (!h.out.empty()) {
        Piece &piece = h.out.front();
        auto now = Clock::now();
        // The first piece not yet due stops the flush, and a timer resumes it, so pieces leave in
        // order and on time.
        if (piece.at > now) {
            At(piece.at, [this, id] {
                if (Handle *x = Get(id))
                    Flush(*x);
            });
            break;
        }
        ssize_t n = ::send(h.fd, piece.data.data(), piece.data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // EPOLLOUT is turned on once, and OnWritable calls Flush again when the socket
                // drains.
                if (!h.wantWrite) {
                    h.wantWrite = true;
                    Watch(h);
                }
                return;
            }
            // Close frees h, so the loop must not touch it again.
            Close(id);
            return;
        }
        // A partial send keeps the unsent tail at the front for the next attempt.
        piece.data.erase(0, size_t(n));
        if (piece.data.empty())
            h.out.pop_front();
    }
    if (h.wantWrite) {
        h.wantWrite = false;
        Watch(h);
    }
    // Only a finished reply half-closes the connection; a handle with replyQueued false is left
    // open.
    if (h.out.empty() && h.replyQueued && !h.finishing)
        Finish(h);
}

void Engine::Finish(Handle &h)
{
    // Half-close: the reply ends here, yet a follow-up request is still read and logged.
    h.finishing = true;
    ::shutdown(h.fd, SHUT_WR);
    // The connection stays open for lingerMs to read follow-ups, then its timer closes it.
    AtDeadline(h, config.lingerMs);
}

void Engine::Record(int miner, Port port, const std::string &command, const std::string &parameter,
                    std::string_view head)
{
    Event e;
    e.timeMs = NowMs();
    if (miner >= 0)
        e.miner = m_miners[size_t(miner)].spec.address;
    // Farm-wide entries such as datagrams have no miner and are logged under the datagram port.
    e.port = miner >= 0 ? PortNumber(port) : config.datagramPort;
    e.command = command;
    e.parameter = parameter;
    // Only the first kHeadBytes of the request are kept, hex-encoded.
    e.headHex = Hex(head, kHeadBytes);
    log.Append(std::move(e));
}

} // namespace minersim
