#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "alerting/MailAccount.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "net/NetContext.h"

// The inspection: every address of the checked segments is asked whether its miner
// answers, silent miners are restarted, hot ones get a lower PLL setting, and the
// expected miners (the PositionEntry table) that were not found or had to be restarted
// are mailed to the operators.
//
// One pass runs on one worker thread (the operation runner's, or the command line's main
// thread). It writes the PositionEntry table it was given, which nothing else may write
// or reload while the pass runs; the two totals may be read from any thread.

// The values a pass reads, taken from the live settings when it starts.
struct InspectionSettings {
    int timeoutMs = 100; // TIMEOUT: connect time-out to a miner
    int highTemp = 80;   // HIGHTEMP, degC
    int apiPort = 4029;  // LISTENPORT, resolved
    std::string mails;   // MAILS
};
InspectionSettings InspectionSettingsFrom(const LiveSettings &live);

// Result of inspecting one address, before the marking.
namespace InspectState {
enum : int {
    NoAnswer = 1, // nothing usable on the JSON port
    DevsRead = 0,
    SummaryRead = 2,
    TooHot = 3,
};
}

// PositionEntry states after a pass.
namespace PositionState {
enum : int {
    Found = 0,
    Offline = 1,
    Stopped = 4, // its mining program was silent and got a restart, or it ran too hot
};
}

// The mail a pass leads to, built from the table alone.
struct InspectionMail {
    int offline = 0;
    int stopped = 0;
    int Abnormal() const { return offline + stopped; }
    std::string subject;
    std::vector<std::string> body;
    std::vector<std::string> offlineLines; // also written to the operation log
};
InspectionMail BuildInspectionMail(const std::vector<PositionEntry> &positions, double maxTemperature);

// The recipients of MAILS: the pieces between the ";" separators, blanks trimmed. Empty
// pieces are left out: a server refuses "RCPT TO:<>", and with it the whole alert.
std::vector<std::string> SplitMailRecipients(std::string_view mails);

class Inspection {
public:
    // `status` shows the address being inspected (the dialog's status line).
    Inspection(const NetContext &context, std::vector<PositionEntry> &positions, IProgress &status);

    // Sets every entry to Offline, then inspects each address of the checked segments,
    // the end address of a segment excluded. `keepGoing` is asked before every address;
    // returns false when it ended the sweep early.
    bool Sweep(const std::vector<NetworkSegment> &segments, const InspectionSettings &settings,
               const std::function<bool()> &keepGoing = {});
    void InspectAddress(const std::string &address, const InspectionSettings &settings);

    enum class MailOutcome { NotNeeded, Sent, Failed };
    // Counts the abnormal entries and, when there are any, mails them.
    MailOutcome MailStep(const InspectionSettings &settings, const MailAccount &account);

    // The highest temperature above HIGHTEMP seen since the last reset.
    double MaxTemperature() const { return m_maxTemperature.load(); }
    void ResetMaxTemperature() { m_maxTemperature = 0.0; }
    int AbnormalCount() const { return m_abnormalCount.load(); }
    void ResetAbnormalCount() { m_abnormalCount = 0; }

private:
    struct Findings;
    void ReadJsonPort(const std::string &address, const InspectionSettings &settings, Findings &found);
    void ReadSummary(const std::string &address, const InspectionSettings &settings, Findings &found);
    bool IdentifyAndRestart(const std::string &address, const InspectionSettings &settings, Findings &found);
    void Mark(const std::string &address, const Findings &found);
    void Debug(const std::string &text);

    const NetContext &m_context;
    std::vector<PositionEntry> &m_positions;
    IProgress &m_status;
    std::atomic<double> m_maxTemperature{0.0};
    std::atomic<int> m_abnormalCount{0};
};
