#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "discovery/ModelCatalogue.h"
#include "net/NetContext.h"

// Bit j of the problem flags marks column j of the device list as abnormal. The status
// query sets the others; the evaluation owns this one.
constexpr uint32_t kHashrateProblemBit = 1u << Col::Hashrate;

// Asks the miner at an address for its own error file and returns the output; empty
// when the miner could not be asked. Runs on the evaluating thread and may block for
// the length of one device-service exchange.
using ErrorFileProbe = std::function<std::string(const std::string &ipAddress)>;

// The probe over the device management service: runs "cat /root/error.txt" on the miner
// with RunDeviceCommand. The sinks of the context must outlive the returned probe.
ErrorFileProbe MakeDeviceErrorFileProbe(const NetContext &context);

// How many miners of unrecognised model are asked at once: as many as one segment's scan
// asks.
constexpr int kErrorFileProbeWidth = 256;

// Asks every row of unrecognised model side by side (at most `width` at a time, each
// address once) and returns a probe that answers from those results, so the evaluation
// that follows waits for the slowest miner instead of the sum of them all. An address it
// has no result for (a row added meanwhile) is asked when the evaluation gets to it.
ErrorFileProbe ProbeSideBySide(const DeviceList &list, const ErrorFileProbe &probe,
                               int width = kErrorFileProbeWidth);

struct EvaluateOptions {
    TdOneLowest tdOneLowest;
    // Set: rows whose model was not recognised are probed and get a hint instead of a
    // judgement. Empty: they are judged like every other row.
    ErrorFileProbe probe;
    // The local time stamped into "ScanTime"; empty means the clock now.
    std::function<std::tm()> localTime;
};

// Judges every row of the list (offline, low hash rate, abnormal, normal), tracks aging
// and grades, rewrites "AgingStat", "GradeIn", "ScanTime" and "ErrorCode", recolours the
// cells and stores the four counters in the list, where the inspection reads them back.
// Takes no lock of its own: rows added while it runs are judged too, because the row
// count is read again after each row. Never reports anything.
DeviceCounters EvaluateDeviceList(DeviceList &list, const LiveSettings &settings,
                                  const EvaluateOptions &options);

// ---- What the evaluation reads from a row's texts. Unreadable text reads as 0. ----

// First blank-separated token of "ErrorCode" as hexadecimal; 0 unless the whole token is
// a hexadecimal number that fits in 32 bits.
uint32_t ParseProblemFlags(std::string_view errorCode);
// The largest blank-separated decimal number of "ChipNum"; 0 when there is none.
int ParseMaxChips(std::string_view chipNum);
// Hours of uptime from a running-time text such as "5H10M00S"; a day or more counts as 24.
float ParseUptimeHours(std::string_view runningTime);
// The leading decimal number of a text; 0 for no number, NaN or infinity.
double ParseDecimal(std::string_view text);

// ---- What it writes. ----

// "%x " of the flags, then one "<Chinese column name> Abnormal " (English) or
// "<name>异常 " (Chinese) per set bit of the columns 1 to 24.
std::string FormatErrorCode(uint32_t flags);
// "%d-%.2d-%.2d %.2d:%.2d:%.2d" of a local time.
std::string FormatEvaluationTime(const std::tm &time);
// The "ErrorCode" text of an unrecognised miner from its error-file output: a fixed
// message when the file is missing, a hint for known faults in Chinese, else the output
// itself with its line breaks turned into blanks (a cell holds one line).
std::string ErrorFileText(std::string_view output);
