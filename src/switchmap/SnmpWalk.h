#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

// A GETNEXT walk of one subtree of one SNMP v2c agent through net-snmp's single-session
// API, as the library's own walk tool does it: the answer's variables are taken while
// they lie in the subtree and until an exception value (endOfMibView, noSuchObject,
// noSuchInstance); an OID that does not increase ends the walk, so an agent that loops
// cannot keep it going. Blocking; runs on the caller's thread, one request in flight.

// Sets up net-snmp once: no configuration or MIB files are read and no state is written,
// so variables always print in the library's plain numeric form ("iso.3.6.1...") whatever
// the machine's snmp.conf says. Call before the first thread that walks starts (the
// library's global set-up is not thread-safe); later calls do nothing.
void InitSnmpLibrary();

struct SnmpWalkTarget {
    std::string peer; // host name or IPv4 address
    int port = 0;     // 0: the library's default, 161
    std::string community = "public";
    long timeoutUs = -1;          // -1: the library's default time-out
    int retries = -1;             // -1: the library's default retry count
    std::size_t maxVariables = 0; // 0: kMaxWalkVariables
};

// A forwarding table of a real switch has tens of thousands of entries; an agent that
// answers with ever larger OIDs inside the subtree is cut off here.
constexpr std::size_t kMaxWalkVariables = 1'000'000;

enum class WalkEnd {
    Completed,        // left the subtree, an exception value, or "End of MIB"
    SessionFailed,    // no session: an empty address, or one that does not resolve
    Timeout,          // no answer within the time-out and retries
    LibraryError,     // any other failure of the library
    ErrorStatus,      // an answer with an error status other than noSuchName
    NotIncreasing,    // an OID not greater than the one before
    TooManyVariables, // maxVariables taken and the subtree still goes on
    Stopped,          // the stop token was triggered between two requests
};
const char *WalkEndText(WalkEnd end);

// Where the walk writes what the walk tool prints: `out` for "End of MIB" and the result
// of the closing GET of an empty walk, `err` for the error texts. An empty function drops
// the text.
struct WalkStreams {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};
WalkStreams StandardWalkStreams(); // stdout and stderr

// Walks `rootOid` (numeric, "1.3.6.1...") on the target and hands each variable of the subtree, printed
// by the library's variable printer into a kWalkPrintBuffer-byte buffer, to
// `onVariable`. A variable whose printed form does not fit is not handed on.
WalkEnd WalkSubtree(const SnmpWalkTarget &target, std::string_view rootOid,
                    const std::function<void(std::string_view printed)> &onVariable,
                    const WalkStreams &streams, std::stop_token stop = {});
