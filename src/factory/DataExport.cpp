/*
 * Writes the device list to a GBK CSV file and gives each exported row a serial number.
 * ExportDeviceList first replaces the file with the header alone, then starts the counter's day.
 * It then passes each row through ExportCells and MakeSerialNumber, sends each serial to its
 * miner, and finally replaces the file with the header and all rows together. ToGbkLossy converts
 * every line, falling back to piecewise conversion when the whole text does not convert.
 */
#include "factory/DataExport.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/IniFile.h"
#include "core/TextCodec.h"
#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "discovery/ModelCatalogue.h"

namespace {

constexpr const char *kLineEnd = "\r\n"; // the file is read on Windows workstations

constexpr std::array<const char *, kColumnCount> kChineseHeader = {
    "序号",       "IP地址", "版本",     "老化状态", "运行时间", "MAC地址",  "位置", "刀数",      "芯片数",
    "设备型号",   "算法",   "状态",     "算力(G)",  "档位",     "温度",     "频率", "错误率(%)", "拒绝率(%)",
    "二维码信息", "电源",   "完成时间", "错误码",   "电压",     "出错芯片", "功耗"};

// Only CR and LF at either end are removed; anything inside the text is left to CsvCellText.
std::string_view TrimLineEnds(std::string_view text)
{
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
size_t SequenceLength(unsigned char lead)
{
    // Any lead byte from 0xF0 up counts as 4, and continuation bytes 0x80 to 0xBF count as 1, so a
    // stray continuation byte is converted, or replaced, on its own.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

std::string ExportFailedText()
{
    return std::string(
        Tr("Export failed, please check if the file is occupied!", "导出失败，请检查文件是否被占用！"));
}

} // namespace

std::string ExportHeaderLine()
{
    std::string line;
    for (const char *name : kChineseHeader) {
        line += name;
        line += ',';
    }
    return line + "SN,";
}

std::string ExportHashrate(std::string_view cell)
{
    double scaled = ParseAtof(cell) * 1000.0;
    // Decimal text such as 14.7 is a hair below its value in binary; the nudge keeps the
    // truncation on the decimal digits the cell shows.
    scaled += scaled >= 0 ? 1e-6 : -1e-6;
    long long h = 0;
    // The value is clamped to the int range before truncation. Then it is coded: "14.7" gives h =
    // 14700 and "1475" (147 followed by 5), while "250" gives h = 250000 and "0256" (25 padded to
    // three digits, followed by 6).
    if (scaled >= static_cast<double>(INT_MAX))
        h = INT_MAX;
    else if (scaled <= static_cast<double>(INT_MIN))
        h = INT_MIN;
    else
        h = static_cast<long long>(std::trunc(scaled));
    char text[32];
    if (h <= 100000)
        std::snprintf(text, sizeof(text), "%03lld5", h / 100);
    else
        std::snprintf(text, sizeof(text), "%03lld6", h / 10000);
    return text;
}

std::vector<std::string> ExportCells(const std::vector<std::string> &cells)
{
    std::vector<std::string> out(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
        // A short row yields empty cells for the missing columns, so every line keeps all 25
        // fields.
        std::string_view cell = static_cast<size_t>(column) < cells.size()
                                    ? std::string_view(cells[static_cast<size_t>(column)])
                                    : std::string_view();
        std::string text = CsvCellText(TrimLineEnds(cell));
        switch (column) {
        case Col::MacAddr:
        case Col::QRInfo:
            text.insert(0, "'");
            break;
        case Col::Hashrate:
            text = ExportHashrate(text);
            break;
        case Col::DevType:
            // "W1" is tested before "Y1", so a name holding both becomes "QR-E1".
            if (text.find("W1") != std::string::npos)
                text = "QR-E1";
            else if (text.find("Y1") != std::string::npos)
                text = "VT-G1";
            break;
        default:
            break;
        }
        out[static_cast<size_t>(column)] = std::move(text);
    }
    return out;
}

std::string ToGbkLossy(std::string_view utf8)
{
    // Whole-text conversion comes first. Only on failure is the text split into UTF-8 sequences
    // that are converted one by one, so one character GBK lacks costs one "?" rather than the
    // whole line.
    if (std::optional<std::string> whole = Utf8ToGbk(utf8))
        return *whole;
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        // The length is clamped so that a sequence cut off at the end of the text is taken up to
        // its last byte and never read past it.
        size_t length = std::min(SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        std::optional<std::string> piece = Utf8ToGbk(utf8.substr(i, length));
        out += piece ? *piece : "?";
        i += length;
    }
    return out;
}

ExportResult ExportDeviceList(const DeviceList &list, const std::string &path, SerialCounter &counter,
                              std::chrono::year_month_day today, const SerialSender &send, IPrompt &prompt)
{
    ExportResult result;
    // The file is created before any miner is told a number: a file that cannot be written
    // must leave the miners untouched.
    const std::string header = ToGbkLossy(ExportHeaderLine()) + kLineEnd;
    // A truthy result counts as failure. On this path the counter day is not started, no miner is
    // contacted and written stays false.
    if (WriteFileAtomically(path, header)) {
        prompt.Show(ExportFailedText(), "");
        return result;
    }
    counter.StartDay(today);

    // With no selection, every row from 0 to RowCount() - 1 is exported.
    std::vector<int> rows = list.SelectedRows();
    if (rows.empty()) {
        for (int row = 0; row < list.RowCount(); ++row)
            rows.push_back(row);
    }
    // The header is put in front again because the final write replaces the whole file with this
    // buffer.
    std::string bytes = header;
    for (int row : rows) {
        std::vector<std::string> cells = list.GetRow(row);
        if (cells.empty())
            continue; // the row went away meanwhile
        std::string line;
        for (const std::string &cell : ExportCells(cells))
            line += cell + ",";
        std::string serial = MakeSerialNumber(cells, counter, today);
        // "TEST" is sent and counted like a real number; only "NULL" is neither sent nor counted.
        if (!EqualsIgnoringCase(serial, kSerialNull)) {
            if (send)
                send(cells[Col::IPAddr], FormatWithText(kSnUpdateFormat, serial));
            ++result.serials;
        }
        line += serial + ",";
        bytes += ToGbkLossy(line) + kLineEnd;
        ++result.rows;
    }
    // When this write fails, the serials above have already been sent. The result still reports
    // the rows and serials handled, with written left false.
    if (WriteFileAtomically(path, bytes)) {
        prompt.Show(ExportFailedText(), "");
        return result;
    }
    result.written = true;
    return result;
}
