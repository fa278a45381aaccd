#include "discovery/StatusQuery.h"

#include <exception>
#include <new>
#include <optional>
#include <vector>

#include <json/json.h>

#include "core/JobRunner.h"
#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "discovery/StatusRecord.h"
#include "discovery/StatusReplies.h"
#include "discovery/StatusRow.h"
#include "net/ApiClient.h"
#include "net/ApiJson.h"
#include "net/ServiceExchange.h"
#include "net/Stream.h"

namespace {

// A reply that does not parse is logged as it stands; a junk reply of a megabyte would
// flood the pane, so only its head is shown.
constexpr std::size_t kLoggedReplyLimit = 512;
// As many miners at once as one segment's scan asks.
constexpr int kPassWidth = 256;

std::string WithError(std::string line, int error)
{
    // Every such line ends "%d\r\n": the error number goes before the line end.
    line.insert(line.size() - 2, std::to_string(error));
    return line;
}

// One status query: the record it fills and the steps of its two attempts.
class MinerQuery {
public:
    MinerQuery(const QueryContext &context, const QueryTarget &target)
        : m_context(context), m_net{context.log, context.prompt, 0, context.stop}, m_target(target),
          m_timeout(ConnectTimeout::FromMilliseconds(context.timeoutMs)),
          m_port(ApiPortFromSetting(context.listenPort))
    {
        m_record.address = target.address;
        m_record.mac = target.mac;
    }

    void Run()
    {
        for (int attempt = 0; attempt < 2 && m_retry; ++attempt)
            RunAttempt();
        // A stopped scan's replies were cut short: a row from them would be half true.
        if (m_context.stop.stop_requested())
            return;
        if (m_record.mac.empty() && m_target.lookupMacAgain)
            m_record.mac = m_target.lookupMacAgain();
        InsertStatusRow(m_context.list, m_record, m_context.modelFilter, m_context.switchPorts);
    }

private:
    const char *Address() const { return m_target.address.c_str(); }
    void Debug(const std::string &text) { m_context.log.AppendDebugLine(text, false); }

    void RunAttempt()
    {
        if (!AllocateBuffer())
            return;
        ApiExchangeResult devs = Exchange("devs");
        if (devs.status == ApiExchangeStatus::ConnectFailed) {
            Debug(FormatWithText("连接%s挖矿程序失败\r\n", m_target.address));
            RunFallback();
            return;
        }
        if (!ReceivedDevs(devs)) {
            RunFallback();
            return;
        }
        // The devs tree is gone before the summary exchange waits on the network.
        std::optional<DevsOutcome> outcome = ApplyDevs();
        if (!outcome) {
            // The line of exclamation marks is the debugger output that says which miner
            // sent what; the fixed line after it does not name the miner.
            Debug(std::string(51, '!') + m_target.address + " " +
                  WithoutControlCharacters(m_buffer->Text().substr(0, kLoggedReplyLimit)) + "\r\n");
            Debug("parse devs 返回出错\r\n");
            RunFallback();
            return;
        }
        if (*outcome == DevsOutcome::NoStatus) {
            Debug(FormatWithText("设备%s返回数据解析出错！\r\n", m_target.address));
            RunFallback();
            return;
        }
        if (*outcome == DevsOutcome::NoBoards)
            Debug("No devs#######################\r\n");
        else
            m_retry = false;
        ReadSummary();
    }

    bool AllocateBuffer()
    {
        if (m_buffer)
            return true;
        try {
            m_buffer.emplace();
        } catch (const std::bad_alloc &) {
            m_context.log.AppendLogLine(FormatWithText("分配内存失败 %s\r\n", m_target.address), false);
            return false;
        }
        return true;
    }

    // Connects, sends one command and reads its reply into the buffer over a connection
    // of its own.
    ApiExchangeResult Exchange(std::string_view command)
    {
        return ApiStatusExchange(m_net, Address(), m_port, m_timeout, command, {}, *m_buffer,
                                 {kApiTimeoutMs, m_context.exchangeDeadline});
    }

    // Logs a devs exchange that brought no reply; true when there is one to parse.
    bool ReceivedDevs(const ApiExchangeResult &devs)
    {
        if (devs.status == ApiExchangeStatus::SendFailed) {
            Debug(WithError(FormatWithText("向设备%s发送devs命令出错 WSAGetLastError \r\n", m_target.address),
                            devs.systemError));
            return false;
        }
        if (devs.status == ApiExchangeStatus::NothingReceived) {
            Debug(WithError(
                FormatWithText("接收设备%s devs命令结果出错 WSAGetLastError \r\n", m_target.address),
                devs.systemError));
            // A miner that accepts and stays silent still counts for the "ALL" filter.
            if (m_context.modelFilter.find(m_record.model) != std::string::npos ||
                IsFilterAll(m_context.modelFilter))
                m_record.matched = true;
            return false;
        }
        return true;
    }

    // Applies the devs reply in the buffer; nullopt when it did not parse. The record
    // changes only when the whole reply was applied.
    std::optional<DevsOutcome> ApplyDevs()
    {
        return ApplyDevsReplyText(m_buffer->Text(), m_context.modelFilter, m_record);
    }

    void ReadSummary()
    {
        ApiExchangeResult summary = Exchange("summary");
        switch (summary.status) {
        case ApiExchangeStatus::ConnectFailed:
            Debug(FormatWithText("获取%s统计连接超时\r\n", m_target.address));
            return;
        case ApiExchangeStatus::SendFailed:
            Debug(FormatWithText("向设备%s发送summary命令出错\r\n", m_target.address));
            return;
        case ApiExchangeStatus::NothingReceived:
            Debug(WithError(FormatWithText("接收设备%s接收summary命令结果出错\r\n", m_target.address),
                            summary.systemError));
            return;
        case ApiExchangeStatus::Ok:
            break;
        }
        SummaryOutcome result = ApplySummaryReplyText(m_buffer->Text(), m_record);
        if (result == SummaryOutcome::NotParsed) {
            // The reply text alone would not say whose it is.
            Debug(FormatWithText(
                Tr("The summary reply of %s does not parse:\r\n", "设备%s的summary回复无法解析：\r\n"),
                m_target.address));
            Debug(WithoutControlCharacters(m_buffer->Text().substr(0, kLoggedReplyLimit)) + "\r\n");
        } else if (result == SummaryOutcome::NoStatus) {
            Debug("STATUS错误\r\n");
        }
    }

    // The device management service still knows the name, MAC, firmware and uptime of a
    // miner whose mining program does not answer.
    void RunFallback()
    {
        ServiceExchangeResult identity = ReadDeviceIdentity(m_net, m_target.address, m_context.timeoutMs);
        if (identity.failure == ServiceFailure::ConnectFailed) {
            Debug(FormatWithText("连接设备%s超时!\r\n", m_target.address));
            return;
        }
        if (identity.failure == ServiceFailure::SendFailed)
            Debug("send req_pkt for dev name failed\r\n");
        else if (!identity.Replied())
            Debug(FormatWithText("接收%s获取名称回复失败\r\n", m_target.address));
        else
            ApplyIdentityReply(ReplyBytes(identity.reply), m_record);
        if (IsFilterAll(m_context.modelFilter)) {
            m_record.matched = true;
            m_record.model = std::string(Tr("UnKnown Type", "未知型号"));
            m_retry = false;
        } else {
            Debug(FormatWithText("设备%s型号未知，不添加至设备列表\r\n", m_target.address));
        }
    }

    static std::string_view ReplyBytes(const ServiceReply &reply)
    {
        return {reinterpret_cast<const char *>(reply.bytes.data()), reply.bytes.size()};
    }

    const QueryContext &m_context;
    NetContext m_net;
    const QueryTarget &m_target;
    ConnectTimeout m_timeout;
    int m_port;
    StatusRecord m_record;
    std::optional<ApiReplyBuffer> m_buffer;
    bool m_retry = true;
};

// The power text of one miner, or nullopt when no reply arrived (the cell is then left
// as it is). A reply that does not parse gives an empty text.
std::optional<std::string> ReadPowerConsumption(const NetContext &net, const std::string &address,
                                                ConnectTimeout timeout, int port)
{
    StreamSocket socket;
    if (Stream_Connect(net, socket.Out(), address.c_str(), port, timeout) < 0)
        return std::nullopt;
    Stream_SetSendTimeout(net, socket.Get(), kApiTimeoutMs);
    Stream_SetRecvTimeout(net, socket.Get(), kApiTimeoutMs);
    // The connect failure has its line already; these two would go unexplained.
    if (!ApiSendRequest(net, socket.Get(), BuildApiRequest("pgawarnstatus"))) {
        net.log.AppendDebugLine(FormatWithText(Tr("Sending pgawarnstatus to %s failed\r\n",
                                                  "向设备%s发送pgawarnstatus命令出错\r\n"),
                                               address),
                                false);
        return std::nullopt;
    }
    std::string text = ApiReadSingle(net, socket.Get(), kApiTimeoutMs);
    if (text.empty()) {
        net.log.AppendDebugLine(FormatWithText(Tr("No pgawarnstatus reply from %s\r\n",
                                                  "接收设备%s pgawarnstatus命令结果出错\r\n"),
                                               address),
                                false);
        return std::nullopt;
    }
    std::optional<std::string> power = PowerConsumptionText(text);
    if (!power) {
        net.log.AppendDebugLine(FormatWithText(Tr("The pgawarnstatus reply of %s does not parse\r\n",
                                                  "设备%s的pgawarnstatus回复无法解析\r\n"),
                                               address),
                                false);
        return std::string();
    }
    return power;
}

} // namespace

void QueryMiner(const QueryContext &context, const QueryTarget &target)
{
    // A worker thread must not end in an exception: one miner may cost its own row, never
    // the scan of the others.
    try {
        MinerQuery(context, target).Run();
    } catch (const std::exception &error) {
        context.log.AppendDebugLine(target.address + ": " + error.what() + "\r\n", false);
    }
}

void QueryPowerConsumption(const QueryContext &context)
{
    NetContext net{context.log, context.prompt, 0, context.stop};
    ConnectTimeout timeout = ConnectTimeout::FromMilliseconds(context.timeoutMs);
    int port = ApiPortFromSetting(context.listenPort);
    const std::vector<RowCell> addresses = context.list.ColumnCells(Col::IPAddr);
    // Each row gets its own text: one miner's figure never carries over to the next row.
    std::vector<std::optional<std::string>> power(addresses.size());
    FanOut(context.stop, static_cast<int>(addresses.size()), kPassWidth, [&](int i) {
        const RowCell &cell = addresses[static_cast<std::size_t>(i)];
        try {
            power[static_cast<std::size_t>(i)] = ReadPowerConsumption(net, cell.text, timeout, port);
        } catch (const std::exception &error) { // no memory: this miner's cell stays as it is
            try {
                context.log.AppendDebugLine(cell.text + ": " + error.what() + "\r\n", false);
            } catch (const std::exception &) {
            }
        }
    });
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (power[i])
            context.list.SetCellById(addresses[i].id, Col::PowerConsumption, *power[i]);
    }
}
