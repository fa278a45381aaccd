/*
 * Turns the bulk commands' TARGET arguments into device-list rows and parses their shared options.
 * LoadCliTargets first collects every row in a local vector and appends to the list only once all
 * arguments are valid, so an error leaves the list unchanged. Addresses and ranges give rows with
 * only the IPAddr cell filled; list files give their rows with all cells. TakeCliOption and
 * ParseCliPort let a command take out and check its own options before the targets are read.
 */
#include "cli/CliTargets.h"

#include <cstdlib>
#include <optional>

#include "core/ListImport.h"
#include "core/UiLanguage.h"
#include "discovery/ScanRange.h"
#include "operations/DeviceCommands.h"

namespace {

// Cells of a row that only knows its address.
std::vector<std::string> AddressRow(const std::string &address)
{
    // A full row of kColumnCount empty cells, so later column indexes stay in range.
    std::vector<std::string> cells(static_cast<size_t>(kColumnCount));
    cells[Col::IPAddr] = address;
    return cells;
}

bool AddListFile(const std::string &path, std::vector<std::vector<std::string>> &rows, std::string &error)
{
    // Imported into a scratch list, so a file that fails to import adds nothing to `rows`.
    DeviceList file;
    ImportResult result = ImportDeviceListFile(file, path);
    if (!result.ok) {
        error = result.error;
        return false;
    }
    for (int row = 0; row < file.RowCount(); ++row)
        rows.push_back(file.GetRow(row));
    return true;
}

bool AddAddressOrRange(const std::string &text, std::vector<std::vector<std::string>> &rows,
                       std::string &error)
{
    // A dotted address is tried first; only text containing '-' is then parsed as a range, and
    // anything else gets an error that names all three accepted forms.
    if (IsDottedIpv4(text)) {
        rows.push_back(AddressRow(text));
        return true;
    }
    if (text.find('-') != std::string::npos) {
        std::string reason;
        std::optional<ScanRange> range = ParseScanRange(text, &reason);
        if (range) {
            // Both ends are included, so a range whose first and last host are equal gives a
            // single row.
            for (int host = range->first; host <= range->last; ++host)
                rows.push_back(AddressRow(range->Address(host)));
            return true;
        }
        error = text + ": " + reason;
        return false;
    }
    error = text + std::string(Tr(": not an IPv4 address, a range a.b.c.s-e or --list FILE",
                                  "：不是IPv4地址、地址范围a.b.c.s-e或--list FILE"));
    return false;
}

} // namespace

bool LoadCliTargets(const std::vector<std::string> &args, DeviceList &list, std::string &error)
{
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--list") {
            if (i + 1 >= args.size()) {
                error = Tr("--list needs a file name", "--list 需要文件名");
                return false;
            }
            // The file name is consumed here, so the loop does not read it again as a target.
            if (!AddListFile(args[++i], rows, error))
                return false;
        } else if (args[i].rfind("--", 0) == 0) {
            error = std::string(Tr("unknown option ", "未知选项 ")) + args[i];
            return false;
        } else if (!AddAddressOrRange(args[i], rows, error)) {
            return false;
        }
    }
    if (rows.empty()) {
        error = Tr("no target: give an address, a range a.b.c.s-e or --list FILE",
                   "没有目标：请给出地址、地址范围a.b.c.s-e或--list FILE");
        return false;
    }
    // Rows with no "No." cell get their 1-based position in the list; for example, the third row
    // appended to an empty list gets "3".
    for (std::vector<std::string> &cells : rows) {
        int row = list.AppendRow(cells);
        if (cells[Col::No].empty())
            list.SetCell(row, Col::No, std::to_string(row + 1));
    }
    return true;
}

bool TakeCliOption(std::vector<std::string> &args, const std::string &name, std::string &value, bool &found)
{
    // `found` is reset first, so an absent NAME gives found false with a true return.
    found = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        if (i + 1 >= args.size())
            return false;
        value = args[i + 1];
        found = true;
        // Only the first occurrence and its value are removed; a repeat stays in `args`, where
        // LoadCliTargets refuses it as an unknown option.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

bool ParseCliPort(const std::string &text, int &port)
{
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol must consume the whole text, so "80x" and "" fail, and so do 0 and 65536.
    if (text.empty() || *end != '\0' || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}
