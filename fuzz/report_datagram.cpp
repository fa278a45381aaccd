// A datagram on the report port, as the listener takes it: queued in a 256-byte slot,
// then interpreted on the report thread with a naming dialog open. Announcements reach
// the naming code (whose datagram sender has no socket, so nothing leaves the process);
// results become log lines, counts and name cells, none with a control character.
#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "listener/NamingLink.h"
#include "listener/ReportProcessor.h"
#include "listener/ReportQueue.h"
#include "net/DatagramSender.h"
#include "support/FuzzSupport.h"

namespace {

bool CleanLine(std::string_view text)
{
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
        text.remove_suffix(2);
    return !fuzz::HasControlCharacters(text);
}

class CheckingLog final : public ILogSink {
public:
    void AppendLogLine(std::string_view text, bool) override { fuzz::Require(CleanLine(text)); }
    void AppendDebugLine(std::string_view text, bool) override { fuzz::Require(CleanLine(text)); }
};

class AgreeingPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view text, std::string_view, Buttons) override
    {
        fuzz::Require(!fuzz::HasControlCharacters(text));
        return Answer::Ok;
    }
};

class Dialog final : public INamingDialog {
public:
    Dialog(NamingTarget &target, ILogSink &log) : m_target(target), m_log(log) {}

    void OnAnnouncement(const uint8_t (&datagram)[kDatagramBufferSize], std::stop_token) override
    {
        HandleAnnouncement(datagram, sizeof datagram, "QR4D+", 1, m_prompt, m_sender, m_target, m_log);
    }

    void OnNameSet(const NamedDevice &device, std::string_view text, std::stop_token) override
    {
        fuzz::Require(!fuzz::HasControlCharacters(text));
        fuzz::Require(!fuzz::HasControlCharacters(device.label) && !fuzz::HasControlCharacters(device.mac) &&
                      !fuzz::HasControlCharacters(device.name));
        m_names.Add(device);
        // One line per row and four cells per line, whatever the miner put in its texts.
        const std::string csv = m_names.CsvBytes();
        size_t lines = 0, commas = 0;
        for (char c : csv) {
            lines += c == '\n' ? 1 : 0;
            commas += c == ',' ? 1 : 0;
        }
        fuzz::Require(lines == m_names.Rows().size() + 1 && commas == 3 * lines);
    }

private:
    NamingTarget &m_target;
    ILogSink &m_log;
    AgreeingPrompt m_prompt;
    DatagramSender m_sender; // never opened
    NameSetList m_names;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckingLog log;
    DeviceList list;
    std::vector<std::string> cells(kColumnCount);
    cells[Col::IPAddr] = "127.0.0.1";
    cells[Col::MacAddr] = "AABBCCDDEEFF";
    list.AppendRow(cells);
    RunCounts counts;
    NamingTarget target;
    target.Set("127.0.0.1", "AABBCCDDEEFF");
    NamingLink naming;
    Dialog dialog(target, log);
    naming.Attach(&dialog);

    // One queue for every run, as the listener keeps one: building its 256 KB block anew
    // would cost more than the report.
    static ReportQueue queue;
    uint8_t buffer[kDatagramBufferSize];
    fuzz::Require(queue.Push(data, size) && queue.Pop(buffer) && queue.Count() == 0);
    ProcessReport(buffer, ReportContext{log, list, counts, target, naming}, std::stop_token{});
    naming.Detach();

    fuzz::Require(counts.success.load() + counts.failure.load() <= 1);
    for (int row = 0; row < list.RowCount(); ++row)
        fuzz::Require(!fuzz::HasControlCharacters(list.GetCell(row, Col::MachineName)));
    return 0;
}
