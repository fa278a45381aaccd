#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/IniFile.h"
#include "core/LiveSettings.h"

// The operator's list of network segments and its persistence in section VLAN.
// The GUI only shows this model; every change is written back at once, as one rewrite of
// the file however many keys it touches, so the file matches the list for indexes below
// COUNT.
// Thread: any member may be called from any thread; the scanner takes a snapshot.
class SegmentList {
public:
    // Writes keys of section VLAN, in order, as one change of the file.
    using KeyValue = std::pair<std::string, std::string>;
    using KeyWriter = std::function<void(const std::vector<KeyValue> &keys)>;

    explicit SegmentList(KeyWriter writer);
    // A writer into section VLAN of a settings file; the file must outlive the list.
    static KeyWriter SettingsFileWriter(const IniFile &ini);

    // Replaces the rows with the segments read from the settings file (no write).
    void Load(std::vector<NetworkSegment> segments);

    // The range and note that Add proposes from the local address; nullopt when the
    // address has too few parts, so the dialog keeps its own starting values.
    static std::optional<NetworkSegment> ProposeSegment(std::string_view localAddress, int segmentCount);
    // The dialog's own starting values.
    static NetworkSegment DialogDefaults();

    // Appends a checked row and stores it with the new COUNT.
    void Add(const std::string &range, const std::string &note);
    // Replaces both texts of a row and stores VLANCHECK "1" for it while the row keeps its
    // check mark, which the next start then shows checked. False for a bad row.
    bool Edit(int row, const std::string &range, const std::string &note);
    // Deletes every checked row, renumbers the rest and stores the whole list; returns how
    // many rows went.
    int DeleteChecked();
    // A click on a row flips its check mark. False for a bad row.
    bool Click(int row);
    void SelectAll(bool checked);

    std::vector<NetworkSegment> Snapshot() const;
    int Count() const;

private:
    static void AddRow(std::vector<KeyValue> &keys, int row, const NetworkSegment &segment, bool checked);
    static void AddCheck(std::vector<KeyValue> &keys, int row, bool checked);

    KeyWriter m_writer;
    mutable std::mutex m_mutex;
    std::vector<NetworkSegment> m_rows;
};
