#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/Reporting.h"
#include "core/ThreadSafety.h"

class DatagramSender;

// Device naming: a miner asks to be named by broadcasting an announcement, the operator
// confirms the proposed name, and the set-name datagram goes out. The miner's success
// report (handled by the report listener) then advances the index and adds the miner to
// the NameSet list. The dialog of the front end holds the type and index fields and
// calls these functions on its own thread.

// "%sx%05d" of the lower-cased type and the index: "QR4D+" and 7 give "qr4d+x00007".
std::string FormatDeviceName(std::string_view type, int index);

// The miner to which the last set-name datagram went: its label and MAC text (cleaned
// peer texts). Written by the naming dialog, read by the report thread; any thread.
class NamingTarget {
public:
    struct Value {
        std::string label;
        std::string mac;
    };
    void Set(std::string label, std::string mac);
    Value Get() const;

private:
    mutable Mutex m_mutex;
    Value m_value GUARDED_BY(m_mutex);
};

enum class AnnouncementOutcome {
    Ignored,    // not an announcement, or its text at offset 220 is empty
    Cancelled,  // the operator declined; nothing was sent
    Sent,       // the set-name datagram went out and the miner is the naming target
    SendFailed, // logged with its error code
};

struct AnnouncementResult {
    AnnouncementOutcome outcome = AnnouncementOutcome::Ignored;
    int index = 1;    // the index used, raised to 1 when it was lower
    std::string name; // the proposed name
};

// Handles one announcement (the report thread's 512-byte buffer) with the dialog's type
// and index: proposes the name, asks the operator, sends the set-name datagram with the
// length the miner announced and remembers the miner as the naming target. The index is
// not advanced here: a refused or lost naming proposes the same name again.
AnnouncementResult HandleAnnouncement(const uint8_t *datagram, size_t size, std::string_view type, int index,
                                      IPrompt &prompt, DatagramSender &sender, NamingTarget &target,
                                      ILogSink &log);

// One successfully named miner.
struct NamedDevice {
    std::string label; // shown in the "IP Addr" column
    std::string mac;
    std::string name;
};

// The dialog's NameSet list. Not thread-safe: the dialog's thread only.
class NameSetList {
public:
    // Appends the miner and compares it with the row before it; returns the warning of
    // the last matching rule (same IP, same MAC, same position number), or an empty
    // text. A non-empty warning means the new row is to be marked.
    std::string Add(NamedDevice device);
    const std::vector<NamedDevice> &Rows() const { return m_rows; }
    void Clear() { m_rows.clear(); }

    // The CSV file's bytes (GBK): header, then one line per row, cells unquoted (a ","
    // inside a cell is written as ";", as in the device list files).
    std::string CsvBytes() const;

private:
    std::vector<NamedDevice> m_rows;
};

// Writes the CSV file, replacing an existing one only once the new content is complete.
bool WriteNameSetCsv(const std::string &path, const NameSetList &list);

// "NameSet%04d%02d%02d_%02d%02d%02d.csv" of a local time.
std::string NameSetFileName(const std::tm &local);
