/*
 * Loads device-list CSV text into a DeviceList. The file variant reads the bytes, decodes them
 * with DecodeFileText and passes the text to the text variant. The text variant clears the list,
 * then walks the text line by line. A failed read returns before ClearRows, so the list is left as
 * it was.
 */
#include "core/ListImport.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/FieldSplit.h"
#include "core/IniFile.h"
#include "core/TextCodec.h"
#include "core/UiLanguage.h"

namespace {

// Lines shorter than this hold no device: a stray "\r" or ",," between rows.
constexpr size_t kShortestRowLine = 3;

std::string_view WithoutLineEnd(std::string_view line)
{
    // Strips every trailing \r and \n, so "\n", "\r\n" and even "\r\r\n" endings all give the bare
    // line.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

} // namespace

int ImportDeviceListText(DeviceList &list, std::string_view text)
{
    // The list is cleared even for empty text, which then returns 0 rows.
    list.ClearRows();
    int rows = 0;
    bool header = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // When no newline remains, the line runs to the end of the text, so a file without a final
        // newline still yields its last row.
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = WithoutLineEnd(text.substr(start, next - start));
        start = next;
        // The header is the first line whatever it holds, even a blank one.
        if (header) {
            header = false;
            continue;
        }
        if (line.size() < kShortestRowLine)
            continue;
        // One line becomes one row, its comma-separated fields going to the columns in order.
        list.AppendRow(SplitFields(line, ',', kColumnCount));
        ++rows;
    }
    return rows;
}

ImportResult ImportDeviceListFile(DeviceList &list, const std::string &path)
{
    // errno is cleared first so a nonzero value afterwards comes from this read; a failure that
    // sets nothing gets the generic reason.
    errno = 0;
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) {
        std::string reason =
            errno != 0 ? std::strerror(errno) : std::string(Tr("not a readable file", "不是可读的文件"));
        return {false, 0,
                std::string(Tr("Cannot read the device list file ", "无法读取设备列表文件 ")) + path + ": " +
                    reason};
    }
    return {true, ImportDeviceListText(list, DecodeFileText(*bytes)), {}};
}
