/*
 * Runs one inspection pass: Sweep sets every PositionEntry to Offline, then walks the hosts of
 * each checked segment through InspectAddress. InspectAddress asks the JSON port for "devs" and
 * then "summary". A miner that gave no usable answer or ran too hot is identified and sent a
 * restart over the service port, and Mark writes the outcome into the matching entries. MailStep
 * then builds the alert from the table and the highest temperature seen. The atomic maximum and
 * abnormal count are the only state other threads may read during the pass.
 */
#include "alerting/Inspection.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/TextCodec.h"
#include "core/UiLanguage.h"
#include "discovery/ScanRange.h"
#include "net/ApiClient.h"
#include "net/ApiJson.h"
#include "net/ServiceExchange.h"
#include "net/Stream.h"

namespace {

// 8 reads of 512 bytes come to exactly 4096, so the read count and the space check in
// ReceiveInspectReply end the loop at the same point.
constexpr size_t kInspectBufferSize = 4096;
constexpr size_t kInspectReadSize = 512;
constexpr int kInspectReads = 8;
// The parameter sent with "pgaGlobalPllset" to a miner found too hot.
constexpr const char *kPllParameter = "30";

// Replaces every "%s" with `text` and copies every other byte, including "%d". Reading p[1] stays
// in bounds because p[0] is '%' and so is not the terminator.
std::string Format(const char *format, const std::string &text)
{
    std::string out;
    for (const char *p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += text;
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

std::string FormatWithError(const char *format, const std::string &address, int error)
{
    std::string out = Format(format, address);
    size_t at = out.find("%d");
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(error));
    return out;
}

// Only the first "%d" is replaced; ("%d台掉线设备", 3) gives "3台掉线设备".
std::string FormatInt(const char *format, int value)
{
    std::string out(format);
    size_t at = out.find("%d");
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(value));
    return out;
}

// Names and addresses from the hand-edited all-devices file go into mail lines and the
// log; a control character there would break either.
std::string Printable(std::string_view text)
{
    std::string out(text);
    // Bytes from 0x80 upward are kept, so UTF-8 names pass unchanged; only C0 codes and DEL become
    // '?'.
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return out;
}

// Folds ASCII letters only, so other bytes must match exactly. Two empty texts compare equal.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The reply into a cleared 4096-byte buffer: at most 8 reads of 512 bytes, ending at the
// first read that brings nothing. Returns the bytes received; *error the errno of a failed read.
size_t ReceiveInspectReply(const NetContext &context, int socket, char (&buffer)[kInspectBufferSize],
                           int *error)
{
    // Clearing the buffer makes every byte past `length` a NUL.
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    size_t length = 0;
    *error = 0;
    for (int i = 0; i < kInspectReads && length + kInspectReadSize <= kInspectBufferSize; ++i) {
        ssize_t n = Stream_Recv(context, kApiTimeoutMs, socket, buffer + length, kInspectReadSize);
        // A result of 0 ends the reply; a negative one also records errno before any later call
        // can change it. Reads of 512, 512 and 100 bytes followed by 0 return 1124.
        if (n <= 0) {
            if (n < 0)
                *error = errno;
            break;
        }
        length += size_t(n);
    }
    return length;
}

// Tries the value as a real first, then as a 64-bit integer, so a temperature of 75 sent as an
// integer becomes 75.0.
std::optional<double> Number(const Json::Value &value)
{
    if (std::optional<double> real = JsonReal(value))
        return real;
    if (std::optional<long long> integer = JsonInt64(value))
        return double(*integer);
    return std::nullopt;
}

// An empty array is treated the same as a missing or non-array member.
bool IsNonEmptyArray(const Json::Value &value)
{
    return value.isArray() && value.size() > 0;
}

} // namespace

// Starts at NoAnswer; ReadJsonPort, ReadSummary and IdentifyAndRestart move the state and fill the
// name and MAC.
struct Inspection::Findings {
    int state = InspectState::NoAnswer;
    std::string name;
    std::string mac;
};

// Taken once at the start, so a pass keeps these values even if the live settings change while it
// runs.
InspectionSettings InspectionSettingsFrom(const LiveSettings &live)
{
    InspectionSettings s;
    s.timeoutMs = live.timeout;
    s.highTemp = live.highTemp;
    s.apiPort = ApiPortFromSetting(live.listenPort);
    s.mails = live.mails;
    return s;
}

// Splits on each ';', trims spaces and tabs, and keeps only non-empty pieces. For example, "a@x;
// ;b@y;" gives "a@x" and "b@y", and an empty text gives no recipients.
std::vector<std::string> SplitMailRecipients(std::string_view mails)
{
    std::vector<std::string> out;
    while (true) {
        size_t end = mails.find(';');
        std::string_view piece = mails.substr(0, end);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (!piece.empty())
            out.emplace_back(piece);
        if (end == std::string_view::npos)
            break;
        mails.remove_prefix(end + 1);
    }
    return out;
}

InspectionMail BuildInspectionMail(const std::vector<PositionEntry> &positions, double maxTemperature)
{
    InspectionMail mail;
    std::vector<std::string> stoppedLines;
    // Found entries add nothing; only Offline and Stopped entries are counted and listed.
    for (const PositionEntry &e : positions) {
        std::string line = Printable(e.ip) + " " + Printable(e.name);
        if (e.state == PositionState::Offline) {
            ++mail.offline;
            mail.offlineLines.push_back(line);
        } else if (e.state == PositionState::Stopped) {
            ++mail.stopped;
            stoppedLines.push_back(line);
        }
    }
    // Ten positions with two offline and one stopped give the subject "10个设备巡检中，3个设备异常".
    mail.subject =
        std::to_string(positions.size()) + "个设备巡检中，" + std::to_string(mail.Abnormal()) + "个设备异常";
    mail.body.push_back("Hello,all");
    mail.body.push_back("");
    mail.body.push_back(FormatInt("%d台Miner程序未启动设备", mail.stopped));
    // Stopped lines come before offline lines, each group under its count line.
    mail.body.insert(mail.body.end(), stoppedLines.begin(), stoppedLines.end());
    mail.body.push_back(FormatInt("%d台掉线设备", mail.offline));
    mail.body.insert(mail.body.end(), mail.offlineLines.begin(), mail.offlineLines.end());
    // After a reset the maximum is 0.0, so no temperature line is added. %f prints six decimals,
    // for example 85.5 gives "设备最高温度85.500000".
    if (maxTemperature > 1.0) {
        char line[128];
        std::snprintf(line, sizeof line, "设备最高温度%f", maxTemperature);
        mail.body.push_back(line);
    }
    mail.body.push_back("");
    return mail;
}

Inspection::Inspection(const NetContext &context, std::vector<PositionEntry> &positions, IProgress &status)
    : m_context(context), m_positions(positions), m_status(status)
{
}

void Inspection::Debug(const std::string &text)
{
    m_context.log.AppendDebugLine(text, false);
}

bool Inspection::Sweep(const std::vector<NetworkSegment> &segments, const InspectionSettings &settings,
                       const std::function<bool()> &keepGoing)
{
    // An empty keepGoing never stops the sweep.
    auto stopped = [&] { return keepGoing && !keepGoing(); };
    // An entry that no answering address matches stays Offline and is mailed as such.
    for (PositionEntry &e : m_positions)
        e.state = PositionState::Offline;
    for (const NetworkSegment &segment : segments) {
        if (!segment.checked)
            continue;
        std::string reason;
        std::optional<ScanRange> range = ParseScanRange(segment.range, &reason);
        // An unparsable range skips only its own segment; the reason goes to the log.
        if (!range) {
            m_context.log.AppendLogLine(Printable(segment.range) + ": " + reason + "\r\n", true);
            continue;
        }
        // The end address is not inspected (the scan includes it).
        for (int host = range->first; host < range->last; ++host) {
            if (stopped())
                return false;
            std::string address = range->Address(host);
            // Progress runs from 0 up to last − first − 1 out of last − first; a range of 1–254
            // reports 0/253 through 252/253.
            m_status.SetProgress(host - range->first, range->last - range->first, "巡检" + address);
            InspectAddress(address, settings);
        }
    }
    // Asked once more after the last address, so a stop request at the end still returns false.
    return !stopped();
}

void Inspection::InspectAddress(const std::string &address, const InspectionSettings &settings)
{
    Findings found;
    ReadJsonPort(address, settings, found);
    // DevsRead goes to SummaryRead before the summary is read; ReadSummary can only raise it to
    // TooHot, and a summary failure leaves the miner counted as answered.
    if (found.state == InspectState::DevsRead) {
        found.state = InspectState::SummaryRead;
        ReadSummary(address, settings, found);
    }
    if (found.state == InspectState::NoAnswer || found.state == InspectState::TooHot) {
        // A miner whose service port cannot be reached either is left as it stands.
        if (!IdentifyAndRestart(address, settings, found))
            return;
    }
    Mark(address, found);
}

void Inspection::ReadJsonPort(const std::string &address, const InspectionSettings &settings, Findings &found)
{
    StreamSocket socket;
    if (Stream_Connect(m_context, socket.Out(), address.c_str(), settings.apiPort,
                       ConnectTimeout::FromMilliseconds(settings.timeoutMs)) < 0) {
        Debug(Format("连接设备%s超时\r\n", address));
        return;
    }
    Stream_SetSendTimeout(m_context, socket.Get(), kSendTimeoutMs);
    Stream_SetRecvTimeout(m_context, socket.Get(), kApiTimeoutMs);
    if (!ApiSendRequest(m_context, socket.Get(), BuildApiRequest("devs"))) {
        Debug(FormatWithError("向设备%s发送devs命令出错 WSAGetLastError %d\r\n", address, errno));
        return;
    }
    char buffer[kInspectBufferSize];
    int error = 0;
    size_t length = ReceiveInspectReply(m_context, socket.Get(), buffer, &error);
    if (length == 0) {
        Debug(FormatWithError("接收设备%s devs命令结果出错 WSAGetLastError %d\r\n", address, error));
        return;
    }
    Json::Value root;
    if (!ParseApiReply(ApiReplyText(buffer, length), root)) {
        Debug(Format("设备%s命令解析出错\r\n", address));
        return;
    }
    // A reply that parses as JSON counts as an answer even without a status envelope or DEVS rows;
    // those cases are only logged.
    found.state = InspectState::DevsRead;
    if (!HasStatusEnvelope(root))
        Debug(Format("设备%s返回数据解析出错！\r\n", address));
    else if (!IsNonEmptyArray(JsonMember(root, "DEVS")))
        Debug("No devs#######################\r\n");
}

void Inspection::ReadSummary(const std::string &address, const InspectionSettings &settings, Findings &found)
{
    StreamSocket socket;
    // A failed connect here is silent and leaves the state at SummaryRead.
    if (Stream_Connect(m_context, socket.Out(), address.c_str(), settings.apiPort,
                       ConnectTimeout::FromMilliseconds(settings.timeoutMs)) < 0)
        return;
    Stream_SetSendTimeout(m_context, socket.Get(), kSendTimeoutMs);
    Stream_SetRecvTimeout(m_context, socket.Get(), kApiTimeoutMs);
    if (!ApiSendRequest(m_context, socket.Get(), BuildApiRequest("summary"))) {
        Debug(Format("向设备%s发送summary命令失败\r\n", address));
        return;
    }
    char buffer[kInspectBufferSize];
    int error = 0;
    size_t length = ReceiveInspectReply(m_context, socket.Get(), buffer, &error);
    if (length == 0) {
        Debug(FormatWithError("接收设备%s summary命令结果出错 WSAGetLastError %d\r\n", address, error));
        return;
    }
    Json::Value root;
    if (!ParseApiReply(ApiReplyText(buffer, length), root) || !HasStatusEnvelope(root))
        return;
    const Json::Value &summary = JsonMember(root, "SUMMARY");
    if (!IsNonEmptyArray(summary))
        return;
    const Json::Value &first = JsonElement(summary, 0);
    for (const char *key : {"Temp1", "Temp2", "Temp3", "Temp4"}) {
        std::optional<double> t = Number(JsonMember(first, key));
        if (!t || *t <= settings.highTemp)
            continue;
        double seen = m_maxTemperature.load();
        // compare_exchange_weak reloads `seen` when it fails, so the loop ends once the stored
        // maximum is at least *t. For example, with HIGHTEMP 80, Temp2 = 85 and Temp3 = 90 leave
        // 90.
        while (*t > seen && !m_maxTemperature.compare_exchange_weak(seen, *t)) {
        }
        found.state = InspectState::TooHot;
    }
    // The name is taken only when devname is text, and it is what Mark matches by.
    if (std::optional<std::string> name = JsonText(JsonMember(first, "devname")))
        found.name = *name;
    // A hot miner gets the lower PLL setting on the same connection; its reply is not read.
    if (found.state == InspectState::TooHot)
        ApiSendRequest(m_context, socket.Get(), BuildApiRequest("pgaGlobalPllset", kPllParameter));
}

bool Inspection::IdentifyAndRestart(const std::string &address, const InspectionSettings &settings,
                                    Findings &found)
{
    ServiceExchangeResult identity = ReadDeviceIdentity(m_context, address, settings.timeoutMs);
    // Only these two failures return false and skip Mark; a failed send or an incomplete identity
    // reply still leads to the restart.
    if (identity.failure == ServiceFailure::ConnectFailed || identity.failure == ServiceFailure::BadRequest)
        return false;
    if (identity.failure == ServiceFailure::SendFailed) {
        Debug("send req_pkt for dev name failed\r\n");
    } else if (identity.reply.Complete()) {
        DeviceIdentity id = ParseDeviceIdentity(identity.reply);
        // The reply's name always replaces any earlier one, while the MAC is kept only when the
        // reply carries one.
        found.name = id.name;
        if (!id.mac.empty())
            found.mac = id.mac;
    } else {
        Debug(Format("接收%s获取名称回复失败\r\n", address));
    }

    std::optional<ServicePacket> restart = BuildServicePlainPacket(ServiceCode::RestartMiner);
    // The restart result is only logged; once the identity step got this far, the method returns
    // true whatever the restart did.
    ServiceExchangeResult sent = ServiceExchange(m_context, address, *restart,
                                                 ConnectTimeout::FromMilliseconds(settings.timeoutMs), 0);
    if (sent.failure == ServiceFailure::ConnectFailed)
        Debug("Connection failure!\r\n");
    else if (sent.failure == ServiceFailure::None)
        Debug(std::string(Tr("Restart sending success!\r\n", "发送重启命令成功\r\n")));
    else
        Debug(std::string(Tr("Restart sending failure!\r\n", "发送重启命令失败\r\n")));
    return true;
}

void Inspection::Mark(const std::string &address, const Findings &found)
{
    // TooHot and NoAnswer both count as not answered and mark entries Stopped.
    const bool answered = found.state == InspectState::DevsRead || found.state == InspectState::SummaryRead;
    // Every matching entry is updated, not only the first, and takes this address.
    for (PositionEntry &e : m_positions) {
        bool byName = EqualsNoCase(e.name, found.name);
        // An unknown MAC matches nothing; an entry without a MAC is matched by name only.
        bool byMac = !answered && !found.mac.empty() && EqualsNoCase(e.mac, found.mac);
        if (byName || byMac) {
            e.state = answered ? PositionState::Found : PositionState::Stopped;
            e.ip = address;
        }
    }
}

Inspection::MailOutcome Inspection::MailStep(const InspectionSettings &settings, const MailAccount &account)
{
    InspectionMail mail = BuildInspectionMail(m_positions, m_maxTemperature.load());
    // Stored before the early return, so a pass without abnormal entries publishes 0.
    m_abnormalCount = mail.Abnormal();
    if (mail.Abnormal() == 0) {
        m_context.log.AppendLogLine("未发现异常设备，不再发送邮件\r\n", false);
        return MailOutcome::NotNeeded;
    }
    Debug(mail.subject + "，将要发送邮件\r\n");
    for (const std::string &line : mail.offlineLines)
        m_context.log.AppendLogLine(line + "\r\n", false);

    // The mail goes out in GBK, the code page of the operators' workstations; a name that
    // GBK cannot hold sends the whole mail as UTF-8 instead.
    std::string charSet = "gbk";
    std::optional<std::string> subject = Utf8ToGbk(mail.subject);
    std::vector<std::string> body;
    // The body always holds at least "Hello,all", so this loop runs at least once and also catches
    // a subject that GBK cannot hold.
    for (const std::string &line : mail.body) {
        std::optional<std::string> gbk = Utf8ToGbk(line);
        if (!gbk || !subject) {
            charSet = "UTF-8";
            break;
        }
        body.push_back(*gbk);
    }
    // On fallback both subject and body are taken from the original UTF-8 texts, so the mail never
    // mixes code pages.
    if (charSet != "gbk") {
        subject = mail.subject;
        body = mail.body;
    }
    try {
        CSmtp smtp;
        ApplyMailAccount(smtp, account);
        smtp.SetCharSet(charSet);
        smtp.SetSubject(*subject);
        smtp.SetXMailer("The Bat! (v3.02) Professional");
        smtp.SetXPriority(3);
        for (const std::string &to : SplitMailRecipients(settings.mails))
            smtp.AddTo(to.c_str());
        // The body is a local copy, so its lines can be moved into the mail.
        for (std::string &line : body)
            smtp.AddBodyLine(std::move(line));
        smtp.Deliver();
        return MailOutcome::Sent;
    } catch (const ECSmtp &e) {
        m_context.log.AppendLogLine(Format("Send mail Error %s", CSmtp::ErrorText(e.Code())) + "\r\n", false);
        return MailOutcome::Failed;
    }
}
