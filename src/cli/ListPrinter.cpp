/*
 * Renders a DeviceList as CSV or as a JSON array of row objects, and prints it together with the
 * counter captions. Both formats read rows through GetRow. The JSON path checks UTF-8 one sequence
 * at a time, escapes quotes, backslashes and control bytes, and adds a colours object for cells
 * whose background is not the default. PrintDeviceList sends the list to standard output and the
 * counter line to standard error.
 */
#include "cli/ListPrinter.h"

#include <cstdio>

#include "core/TextCodec.h"
#include "core/TextFormat.h"

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid one
// (overlong forms and surrogates would be rejected by strict JSON readers).
size_t Utf8SequenceLength(const std::string &text, size_t i)
{
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4, while a continuation byte (10xxxxxx) or 0xF8 and above gives 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // substr stops at the end of the text, so a sequence that is cut short supplies too few bytes
    // and fails validation.
    return length != 0 && IsValidUtf8(std::string_view(text).substr(i, length)) ? length : 0;
}

void AppendJsonString(std::string &out, const std::string &text)
{
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = Utf8SequenceLength(text, i);
        // An invalid byte becomes one U+FFFD and is skipped on its own, so the following byte is
        // tried as a new lead byte.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

std::string ColourText(Rgb colour)
{
    char text[8];
    // Each component prints as two hex digits, so {255,0,16} gives "#ff0010"; the 8-byte buffer
    // holds those seven characters plus the terminator.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

void AppendRowObject(std::string &out, const DeviceList &list, int row, const std::vector<std::string> &cells)
{
    out += '{';
    for (int column = 0; column < kColumnCount; ++column) {
        AppendJsonString(out, GetColumnInfo(column).english);
        out += ':';
        AppendJsonString(out, cells[static_cast<size_t>(column)]);
        // A comma follows every column, including the last, because the colours key always comes
        // next.
        out += ',';
    }
    out += "\"colours\":{";
    bool first = true;
    for (int column = 0; column < kColumnCount; ++column) {
        Rgb background = list.GetCellStyle(row, column).background;
        if (background == Colours::DefaultBackground)
            continue;
        if (!first)
            out += ',';
        first = false;
        AppendJsonString(out, GetColumnInfo(column).english);
        out += ':';
        AppendJsonString(out, ColourText(background));
    }
    out += "}}";
}

} // namespace

std::string FormatDeviceListCsv(const DeviceList &list)
{
    std::string out;
    for (int column = 0; column < kColumnCount; ++column) {
        if (column > 0)
            out += ',';
        out += ColumnHeader(column);
    }
    out += '\n';
    // CSV rows are written exactly as GetRow returns them, with no column-count check.
    for (int row = 0; row < list.RowCount(); ++row) {
        std::vector<std::string> cells = list.GetRow(row);
        for (size_t column = 0; column < cells.size(); ++column) {
            if (column > 0)
                out += ',';
            out += CsvCellText(cells[column]);
        }
        out += '\n';
    }
    return out;
}

std::string FormatDeviceListJson(const DeviceList &list)
{
    std::string out = "[";
    bool first = true;
    for (int row = 0; row < list.RowCount(); ++row) {
        std::vector<std::string> cells = list.GetRow(row);
        if (cells.size() != static_cast<size_t>(kColumnCount))
            continue; // cleared while we printed
        // The comma goes before every object except the first, giving "[\n{...},\n{...}\n]".
        out += first ? "\n" : ",\n";
        first = false;
        AppendRowObject(out, list, row, cells);
    }
    out += "\n]\n";
    return out;
}

std::string FormatCounterLine(const DeviceList &list)
{
    CounterCaptions captions = list.GetCounterCaptions();
    return captions.total + " " + captions.normal + " " + captions.low + " " + captions.offline + "\n";
}

void PrintDeviceList(const DeviceList &list, bool json)
{
    std::string out = json ? FormatDeviceListJson(list) : FormatDeviceListCsv(list);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::string counters = FormatCounterLine(list);
    std::fwrite(counters.data(), 1, counters.size(), stderr);
}
