/*
 * Keeps the operator's segment rows in memory under one mutex and mirrors every change into
 * section VLAN through the injected writer. Each changing method edits m_rows, gathers the
 * affected COUNT, VLANRANGEn, VLANREMARKn and VLANCHECKn keys, and hands them to the writer in a
 * single call while still holding the lock. Load fills the rows without writing, and Snapshot
 * hands out a copy.
 */
#include "discovery/SegmentList.h"

#include <utility>

#include "core/FieldSplit.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"

namespace {

std::string Key(const char *name, int index)
{
    // The index is appended with no separator, so ("VLANCHECK", 12) gives "VLANCHECK12".
    return name + std::to_string(index);
}

} // namespace

SegmentList::SegmentList(KeyWriter writer) : m_writer(std::move(writer)) {}

SegmentList::KeyWriter SegmentList::SettingsFileWriter(const IniFile &ini)
{
    // The lambda captures the file by reference and tags every key with section VLAN.
    return [&ini](const std::vector<KeyValue> &keys) {
        std::vector<IniEntry> entries;
        entries.reserve(keys.size());
        for (const auto &[key, value] : keys)
            entries.push_back({IniKey::kVlan, key, value});
        ini.WriteStrings(entries);
    };
}

void SegmentList::Load(std::vector<NetworkSegment> segments)
{
    std::lock_guard lock(m_mutex);
    m_rows = std::move(segments);
}

std::optional<NetworkSegment> SegmentList::ProposeSegment(std::string_view localAddress, int segmentCount)
{
    std::vector<std::string> parts = SplitFields(localAddress, '.', 4);
    if (localAddress.empty() || parts.size() <= 2)
        return std::nullopt;
    NetworkSegment proposed;
    proposed.range = parts[0] + "." + parts[1] + "." + parts[2] + ".1-255";
    proposed.remark = "VLAN" + std::to_string(segmentCount + 1);
    proposed.checked = true;
    return proposed;
}

NetworkSegment SegmentList::DialogDefaults()
{
    // The note is the word for "segment" followed by the third part of the range.
    NetworkSegment defaults;
    defaults.range = "192.168.0.1-254";
    defaults.remark = std::string(Tr("VLAN", "网段")) + "0";
    return defaults;
}

void SegmentList::Add(const std::string &range, const std::string &note)
{
    std::lock_guard lock(m_mutex);
    // The new row's index equals the old size. With 2 rows the new row is index 2 and COUNT
    // becomes "3".
    int n = static_cast<int>(m_rows.size());
    m_rows.push_back({range, note, true});
    std::vector<KeyValue> keys{{"COUNT", std::to_string(n + 1)}};
    AddRow(keys, n, m_rows.back(), true);
    m_writer(keys);
}

bool SegmentList::Edit(int row, const std::string &range, const std::string &note)
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return false;
    m_rows[row].range = range;
    m_rows[row].remark = note;
    std::vector<KeyValue> keys;
    AddRow(keys, row, m_rows[row], true);
    m_writer(keys);
    return true;
}

int SegmentList::DeleteChecked()
{
    std::lock_guard lock(m_mutex);
    std::size_t before = m_rows.size();
    // Surviving rows shift down, so every index is rewritten. From A(checked), B, C(checked), B
    // becomes row 0 and COUNT becomes "1".
    std::erase_if(m_rows, [](const NetworkSegment &s) { return s.checked; });
    int removed = static_cast<int>(before - m_rows.size());
    // Keys at or above COUNT stay in the file; the loader ignores them.
    std::vector<KeyValue> keys{{"COUNT", std::to_string(m_rows.size())}};
    keys.reserve(1 + 3 * m_rows.size());
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i)
        AddRow(keys, i, m_rows[i], m_rows[i].checked);
    m_writer(keys);
    return removed;
}

bool SegmentList::Click(int row)
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return false;
    m_rows[row].checked = !m_rows[row].checked;
    std::vector<KeyValue> keys;
    // Only this row's check key is written; its range and note are left untouched.
    AddCheck(keys, row, m_rows[row].checked);
    m_writer(keys);
    return true;
}

void SegmentList::SelectAll(bool checked)
{
    std::lock_guard lock(m_mutex);
    std::vector<KeyValue> keys;
    keys.reserve(m_rows.size());
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        m_rows[i].checked = checked;
        AddCheck(keys, i, checked);
    }
    // An empty list produces no keys, so nothing is written.
    if (!keys.empty())
        m_writer(keys);
}

std::vector<NetworkSegment> SegmentList::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

int SegmentList::Count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

void SegmentList::AddRow(std::vector<KeyValue> &keys, int row, const NetworkSegment &segment, bool checked)
{
    // The keys always go in the order range, remark, check. Row 4 gives VLANRANGE4, VLANREMARK4,
    // VLANCHECK4.
    keys.emplace_back(Key("VLANRANGE", row), segment.range);
    keys.emplace_back(Key("VLANREMARK", row), segment.remark);
    AddCheck(keys, row, checked);
}

void SegmentList::AddCheck(std::vector<KeyValue> &keys, int row, bool checked)
{
    keys.emplace_back(Key("VLANCHECK", row), checked ? "1" : "0");
}
