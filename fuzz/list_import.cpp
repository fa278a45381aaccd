// A device-list file as an operator's spreadsheet program may have saved it, read the way
// the import reads it: encoding detection, then one row per line of more than two
// characters, never more cells than the list has columns.
#include <string>

#include "core/DeviceList.h"
#include "core/ListImport.h"
#include "core/TextCodec.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = DecodeFileText(fuzz::AsText(data, size));
    DeviceList list;
    const int rows = ImportDeviceListText(list, text);
    fuzz::Require(rows == list.RowCount());
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    fuzz::Require(static_cast<size_t>(rows) <= lines);
    for (int row = 0; row < rows; ++row) {
        const std::vector<std::string> cells = list.GetRow(row);
        fuzz::Require(cells.size() == static_cast<size_t>(kColumnCount));
        for (const std::string &cell : cells)
            fuzz::Require(cell.find('\n') == std::string::npos);
    }
    return 0;
}
