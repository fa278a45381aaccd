#pragma once

#include <string>
#include <string_view>

class DeviceList;
class ILogSink;

// What one search found.
struct SearchOutcome {
    enum class Kind { EmptyText, BadPattern, NotFound, Found };
    Kind kind = Kind::NotFound;
    int row = -1; // the hit row when kind is Found
};

// Finds the first row, in list order, with a cell in which the search text matches
// anywhere. Both sides are lower-cased and the text is an ECMAScript regular expression,
// so "10.0.0.1" also finds "10.0.0.10". Reads the list only.
SearchOutcome FindDevice(const DeviceList &list, std::string_view text);

// The search of the main window: remembers the last hit so the next search deselects
// it first, selects the new hit and reports on the log panes. Scrolling to the hit is
// the view's job. Called on the user-interface thread.
class DeviceSearch {
public:
    SearchOutcome Run(DeviceList &list, std::string_view text, ILogSink &log);
    int LastHit() const { return m_lastHit; }

private:
    int m_lastHit = -1;
};
