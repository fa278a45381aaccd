/*
 * Names miners one at a time and keeps the list of those named. HandleAnnouncement parses an
 * announcement datagram, proposes a name built by FormatDeviceName and asks the operator. It then
 * sends the set-name datagram and, only after a successful send, records the miner in NamingTarget
 * for the report thread. NameSetList collects named miners and warns when a new row repeats the
 * one before it. CsvBytes turns the rows into GBK text, which WriteNameSetCsv stores under a name
 * from NameSetFileName.
 */
#include "operations/Naming.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/AtomicFile.h"
#include "core/PeerText.h"
#include "core/TextCodec.h"
#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "discovery/ModelCatalogue.h"
#include "net/DatagramSender.h"
#include "net/DeviceDatagram.h"

namespace {

// Warnings returned by NameSetList::Add for a repeated IP label, a repeated MAC and a repeated
// position number, in that order.
constexpr const char *kSameIp = "当前设备和上次配置设备IP相同，请确认";
constexpr const char *kSameMac = "当前设备和上次配置设备MAC相同，请确认";
constexpr const char *kSamePosition = "当前设备和上次配置设备位置号相同，请确认";

// Puts two texts in place of the first two "%s" of a format, left to right; a "%s"
// inside an inserted text stays as it is.
std::string FormatTwoTexts(std::string_view format, std::string_view first, std::string_view second)
{
    std::string out;
    const std::string_view texts[] = {first, second};
    size_t used = 0;
    while (!format.empty()) {
        // Once both texts are used, the rest of the format is copied as it is, so a third "%s"
        // stays literal: "a%sb%sc%s" with "1" and "2" gives "a1b2c%s".
        const size_t at = used < 2 ? format.find("%s") : std::string_view::npos;
        if (at == std::string_view::npos) {
            out.append(format);
            break;
        }
        out.append(format.substr(0, at));
        out.append(texts[used++]);
        // The search resumes in the format after the consumed "%s", never in the inserted text, so
        // a "%s" inside a label is not replaced.
        format.remove_prefix(at + 2);
    }
    return out;
}

// The position number of a name: what follows its last x, when it has one.
std::optional<std::string_view> PositionPart(std::string_view name)
{
    // The last x of either case splits the name: "qr4d+x00007" gives "00007", and a name ending in
    // x gives an empty part.
    const size_t at = name.find_last_of("xX");
    if (at == std::string_view::npos)
        return std::nullopt;
    return name.substr(at + 1);
}

// UTF-8 to GBK for one cell; a character GBK cannot hold becomes "?", so one odd
// character never costs the whole file.
std::string CellToGbk(std::string_view utf8)
{
    // The whole text is converted first; the per-character pass below runs only when that fails.
    if (std::optional<std::string> gbk = Utf8ToGbk(utf8))
        return *gbk;
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t length = 1;
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the UTF-8 sequence length; a continuation or stray byte is taken
        // alone and becomes "?" if it cannot be converted.
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A sequence cut short by the end of the text is clamped to the bytes that are left.
        length = std::min(length, utf8.size() - i);
        std::optional<std::string> gbk = Utf8ToGbk(utf8.substr(i, length));
        out += gbk ? *gbk : std::string("?");
        i += length;
    }
    return out;
}

} // namespace

std::string FormatDeviceName(std::string_view type, int index)
{
    std::string lower(type);
    // Only ASCII letters are lowered, so non-ASCII bytes of the type pass through unchanged.
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    char digits[16];
    // "%05d" pads to five characters: index 123 gives "00123", while 123456 keeps all six digits.
    std::snprintf(digits, sizeof digits, "%05d", index);
    return lower + "x" + digits;
}

void NamingTarget::Set(std::string label, std::string mac)
{
    MutexLock lock(m_mutex);
    m_value.label = std::move(label);
    m_value.mac = std::move(mac);
}

NamingTarget::Value NamingTarget::Get() const
{
    MutexLock lock(m_mutex);
    return m_value;
}

AnnouncementResult HandleAnnouncement(const uint8_t *datagram, size_t size, std::string_view type, int index,
                                      IPrompt &prompt, DatagramSender &sender, NamingTarget &target,
                                      ILogSink &log)
{
    AnnouncementResult result;
    const std::optional<ParsedDatagram> parsed = ParseDeviceDatagram(datagram, size);
    if (!parsed || !parsed->announcement || parsed->announcement->tag.empty())
        return result;
    const DeviceAnnouncement &announcement = *parsed->announcement;

    // An index below 1 is raised to 1 and returned, so the dialog can show the index actually
    // used.
    result.index = index < 1 ? 1 : index;
    result.name = FormatDeviceName(type, result.index);
    const std::string label = PeerText(announcement.label);
    const std::string question = FormatTwoTexts(
        Tr("The identification of %s will set to %s", "设备%s标识将会设置为%s"), label, result.name);
    if (prompt.Ask(question, "Set Miner Name", IPrompt::Buttons::OkCancel) != IPrompt::Answer::Ok) {
        result.outcome = AnnouncementOutcome::Cancelled;
        return result;
    }

    // The miner is addressed by the MAC bytes it sent, unchanged. A length that cannot
    // carry the name, or reaches past the datagram buffer, is refused before sending.
    const std::optional<DeviceDatagram> request =
        BuildNameDatagram(announcement.mac, result.name, announcement.length);
    // EMSGSIZE is what gets logged when BuildNameDatagram refuses the announced length; a failed
    // send replaces it with errno.
    int error = EMSGSIZE;
    if (request) {
        if (sender.Send(*request) > 0) {
            // The naming target is set only after the datagram went out, so the report thread ties
            // a success report to the miner that was actually asked.
            target.Set(label, PeerText(announcement.mac));
            result.outcome = AnnouncementOutcome::Sent;
            return result;
        }
        // errno is read right after the failed Send, before another call can change it.
        error = errno;
    }
    log.AppendDebugLine("发送标识设置失败" + std::to_string(error) + "\r\n", false);
    result.outcome = AnnouncementOutcome::SendFailed;
    return result;
}

std::string NameSetList::Add(NamedDevice device)
{
    m_rows.push_back(std::move(device));
    if (m_rows.size() < 2)
        return {};
    const NamedDevice &current = m_rows[m_rows.size() - 1];
    const NamedDevice &previous = m_rows[m_rows.size() - 2];
    std::string warning;
    // Each matching rule overwrites the warning, so when several match, the position warning beats
    // the MAC one and the MAC one beats the IP one.
    if (EqualsIgnoringCase(current.label, previous.label))
        warning = kSameIp;
    if (EqualsIgnoringCase(current.mac, previous.mac))
        warning = kSameMac;
    const std::optional<std::string_view> position = PositionPart(current.name);
    const std::optional<std::string_view> previousPosition = PositionPart(previous.name);
    // Positions are compared only when both names contain an x.
    if (position && previousPosition && EqualsIgnoringCase(*position, *previousPosition))
        warning = kSamePosition;
    return warning;
}

std::string NameSetList::CsvBytes() const
{
    std::string out = CellToGbk("序号,IP地址,Mac地址,设备标识\n");
    int number = 0;
    for (const NamedDevice &row : m_rows) {
        // Rows are numbered from 1 in the first column.
        out += std::to_string(++number);
        for (const std::string *cell : {&row.label, &row.mac, &row.name}) {
            out += ',';
            // No quoting, as in the list files: a "," a miner put into its label would
            // otherwise shift the row's columns.
            out += CellToGbk(CsvCellText(*cell));
        }
        out += '\n';
    }
    return out;
}

bool WriteNameSetCsv(const std::string &path, const NameSetList &list)
{
    // WriteFileAtomically's result is negated, so a zero or false result counts as success.
    return !WriteFileAtomically(path, list.CsvBytes());
}

std::string NameSetFileName(const std::tm &local)
{
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::snprintf(name, sizeof name, "NameSet%04d%02d%02d_%02d%02d%02d.csv", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}
