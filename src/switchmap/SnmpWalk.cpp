/*
 * Runs a numeric SNMP v2c GETNEXT walk of one subtree through net-snmp's single-session API.
 * WalkSubtree parses the root, opens a Session, then repeatedly asks for the name after the last
 * one received, hands each printed variable to the caller and copies its OID into the next
 * request. Library set-up happens once through InitSnmpLibrary, and the session and each answer
 * are released by RAII owners. A walk that took nothing ends with one GET of the root whose result
 * is only printed.
 */
#include "switchmap/SnmpWalk.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "switchmap/WalkVariable.h"

namespace {

constexpr const char *kLibraryName = "farmpilot";

// A parsed OID: only the first length entries of parts are valid.
struct OidBuffer {
    oid parts[MAX_OID_LEN] = {};
    size_t length = 0;
};

// Numeric OID text to the library's form; false for anything but digits and dots.
bool ParseNumericOid(std::string_view text, OidBuffer &out)
{
    // Empty text, or text that is just ".", leaves length 0 and so returns false.
    out.length = 0;
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    while (!text.empty()) {
        size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // An empty part (as in "1..3") fails, as do parts over ten digits and an OID that would
        // exceed MAX_OID_LEN entries.
        if (part.empty() || part.size() > 10 || out.length == MAX_OID_LEN)
            return false;
        unsigned long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value > 0xFFFFFFFFul)
            return false;
        out.parts[out.length++] = static_cast<oid>(value);
        // A trailing dot leaves empty text and ends the loop, so "1.3." parses as 1.3.
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return out.length > 0;
}

void Write(const std::function<void(std::string_view)> &stream, std::string_view text)
{
    if (stream)
        stream(text);
}

std::string OidText(const oid *name, size_t length)
{
    std::vector<char> buffer(kWalkPrintBuffer);
    // A negative result means the OID did not fit in kWalkPrintBuffer bytes.
    if (snprint_objid(buffer.data(), buffer.size(), name, length) < 0)
        return "(OID too long)";
    return buffer.data();
}

// The printed variable, or an empty text when it does not fit the buffer.
std::string PrintVariable(const netsnmp_variable_list *var)
{
    std::vector<char> buffer(kWalkPrintBuffer);
    if (snprint_variable(buffer.data(), buffer.size(), var->name, var->name_length, var) < 0)
        return {};
    return buffer.data();
}

bool InSubtree(const netsnmp_variable_list *var, const OidBuffer &root)
{
    // True when the variable's name begins with every part of root; a name equal to root counts as
    // inside.
    return var->name_length >= root.length &&
           snmp_oid_compare(root.parts, root.length, var->name, root.length) == 0;
}

bool IsException(const netsnmp_variable_list *var)
{
    return var->type == SNMP_ENDOFMIBVIEW || var->type == SNMP_NOSUCHOBJECT ||
           var->type == SNMP_NOSUCHINSTANCE;
}

std::string LibraryErrorText(void *session)
{
    int clibErrno = 0;
    int snmpErrno = 0;
    char *text = nullptr;
    // The library allocates text, so it is freed here after being copied; a null text yields
    // "unknown error".
    snmp_sess_error(session, &clibErrno, &snmpErrno, &text);
    std::string result = text ? text : "unknown error";
    std::free(text);
    return result;
}

// Owns one single-session handle.
class Session {
public:
    // A null handle is allowed and means no session; the destructor then closes nothing.
    explicit Session(void *handle) : m_handle(handle) {}
    ~Session()
    {
        if (m_handle)
            snmp_sess_close(m_handle);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    void *Get() const { return m_handle; }

private:
    void *m_handle;
};

// Owns one answer.
struct PduDeleter {
    void operator()(netsnmp_pdu *pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

void *OpenSession(const SnmpWalkTarget &target, std::string &peer)
{
    netsnmp_session settings;
    snmp_sess_init(&settings);
    // The port goes into the peer name: "host:port" is how the library takes a port.
    peer = target.port > 0 ? target.peer + ":" + std::to_string(target.port) : target.peer;
    settings.peername = peer.data();
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char *>(const_cast<char *>(target.community.data()));
    settings.community_len = target.community.size();
    settings.timeout = target.timeoutUs;
    settings.retries = target.retries;
    return snmp_sess_open(&settings);
}

std::string ErrorStatusText(const netsnmp_pdu &response)
{
    std::string text =
        std::string("Error in packet.\nReason: ") + snmp_errstring(static_cast<int>(response.errstat)) + "\n";
    if (response.errindex == 0)
        return text;
    text += "Failed object: ";
    // errindex counts variables from 1; an index past the end of the list names no OID.
    long index = 1;
    const netsnmp_variable_list *var = response.variables;
    while (var && index != response.errindex) {
        var = var->next_variable;
        ++index;
    }
    if (var)
        text += OidText(var->name, var->name_length);
    return text + "\n";
}

// The plain GET of the root that the walk tool makes when a walk found nothing; what it
// returns is only printed.
void GetAndPrint(void *session, const OidBuffer &root, const WalkStreams &streams)
{
    netsnmp_pdu *request = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(request, root.parts, root.length);
    netsnmp_pdu *raw = nullptr;
    int status = snmp_sess_synch_response(session, request, &raw);
    PduPtr response(raw);
    // Any failure is dropped silently: this GET only adds output and never changes the walk's
    // result.
    if (status != STAT_SUCCESS || !response || response->errstat != SNMP_ERR_NOERROR)
        return;
    for (netsnmp_variable_list *var = response->variables; var; var = var->next_variable) {
        std::string text = PrintVariable(var);
        if (!text.empty())
            Write(streams.out, text + "\n");
    }
}

} // namespace

void InitSnmpLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
        // No MIB modules: the printed OID stays numeric, which is what the port matching
        // reads. The library takes its module list from this variable.
        setenv("MIBS", "", 1);
        init_snmp(kLibraryName);
    });
}

const char *WalkEndText(WalkEnd end)
{
    switch (end) {
    case WalkEnd::Completed:
        return "completed";
    case WalkEnd::SessionFailed:
        return "no session";
    case WalkEnd::Timeout:
        return "no response";
    case WalkEnd::LibraryError:
        return "library error";
    case WalkEnd::ErrorStatus:
        return "error in packet";
    case WalkEnd::NotIncreasing:
        return "OID not increasing";
    case WalkEnd::TooManyVariables:
        return "too many variables";
    case WalkEnd::Stopped:
        return "stopped";
    }
    // Reached only for a value outside the enum's named cases.
    return "unknown";
}

WalkStreams StandardWalkStreams()
{
    return {[](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); },
            [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }};
}

WalkEnd WalkSubtree(const SnmpWalkTarget &target, std::string_view rootOid,
                    const std::function<void(std::string_view printed)> &onVariable,
                    const WalkStreams &streams, std::stop_token stop)
{
    InitSnmpLibrary();
    OidBuffer root;
    if (!ParseNumericOid(rootOid, root)) {
        Write(streams.err, "Invalid object identifier: " + std::string(rootOid) + "\n");
        return WalkEnd::LibraryError;
    }
    std::string peer;
    // Entries above the first switch line of the file have no address; the library would
    // take an empty peer name for the local host.
    Session session(target.peer.empty() ? nullptr : OpenSession(target, peer));
    if (!session.Get()) {
        Write(streams.err, "Cannot open an SNMP session for " + target.peer + "\n");
        return WalkEnd::SessionFailed;
    }

    const size_t maxVariables = target.maxVariables > 0 ? target.maxVariables : kMaxWalkVariables;
    // name is the OID the next GETNEXT starts after; it begins at the root and follows each
    // accepted variable.
    OidBuffer name = root;
    size_t taken = 0;
    bool running = true;
    while (running) {
        // Checked only between requests, so a pending request runs to its time-out and retries
        // before Stopped is returned.
        if (stop.stop_requested())
            return WalkEnd::Stopped;
        netsnmp_pdu *request = snmp_pdu_create(SNMP_MSG_GETNEXT);
        snmp_add_null_var(request, name.parts, name.length);
        netsnmp_pdu *raw = nullptr;
        // The library frees the request in every case.
        int status = snmp_sess_synch_response(session.Get(), request, &raw);
        PduPtr response(raw);
        if (status == STAT_TIMEOUT) {
            Write(streams.err, "Timeout: No Response from " + target.peer + "\n");
            return WalkEnd::Timeout;
        }
        if (status != STAT_SUCCESS || !response) {
            Write(streams.err, "snmpwalk: " + LibraryErrorText(session.Get()) + "\n");
            return WalkEnd::LibraryError;
        }
        // noSuchName ends the walk as Completed, not as ErrorStatus.
        if (response->errstat == SNMP_ERR_NOSUCHNAME) {
            Write(streams.out, "End of MIB\n");
            break;
        }
        if (response->errstat != SNMP_ERR_NOERROR) {
            Write(streams.err, ErrorStatusText(*response));
            return WalkEnd::ErrorStatus;
        }
        // running becomes true again only after a variable is accepted and copied into name, so an
        // answer with nothing inside the subtree, or one ending in an exception value, ends the
        // loop.
        running = false;
        for (netsnmp_variable_list *var = response->variables; var; var = var->next_variable) {
            if (!InSubtree(var, root))
                break;
            // taken also counts exception values and variables whose printed form did not fit, so
            // these too prevent the closing GET.
            ++taken;
            std::string printed = PrintVariable(var);
            if (!printed.empty() && onVariable)
                onVariable(printed);
            if (IsException(var))
                break;
            // The new OID must be strictly greater than the one just asked about; without this a
            // looping agent could keep the walk going forever.
            if (snmp_oid_compare(name.parts, name.length, var->name, var->name_length) >= 0) {
                Write(streams.err, "Error: OID not increasing: " + OidText(name.parts, name.length) +
                                       " >= " + OidText(var->name, var->name_length) + "\n");
                return WalkEnd::NotIncreasing;
            }
            // The limit is checked after the callback, so with maxVariables 3 the third variable
            // is still handed on before TooManyVariables is returned.
            if (taken >= maxVariables) {
                Write(streams.err,
                      "Walk of " + target.peer + " cut off after " + std::to_string(taken) + " variables\n");
                return WalkEnd::TooManyVariables;
            }
            // The parser never builds a longer name; the check keeps the copy in bounds
            // whatever it does.
            if (var->name_length > MAX_OID_LEN)
                return WalkEnd::LibraryError;
            std::copy(var->name, var->name + var->name_length, name.parts);
            name.length = var->name_length;
            running = true;
        }
    }
    // Nothing was taken, e.g. the root is a leaf whose successor lies outside it; the root itself
    // is then fetched with a plain GET.
    if (taken == 0)
        GetAndPrint(session.Get(), root, streams);
    return WalkEnd::Completed;
}
