#pragma once

#include <cstdint>
#include <stop_token>

#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"
#include "listener/NamingLink.h"
#include "net/DeviceDatagram.h"
#include "operations/Naming.h"

// What the report thread works on. Every member must outlive the report thread.
struct ReportContext {
    ILogSink &log;
    DeviceList &list;
    RunCounts &counts; // the update run's success and failure counts
    NamingTarget &target;
    NamingLink &naming;
};

// The report texts; Chinese in both UI languages.
namespace ReportText {
constexpr const char *UpgradeSucceeded = "升级%s成功\r\n";
constexpr const char *UpgradeFailed = "升级%s失败\r\n";
constexpr const char *PoolsSucceeded = "矿池配置成功\r\n";
constexpr const char *PoolsFailed = "矿池配置失败\r\n";
constexpr const char *NameSetSucceeded = "%s 设置标识成功\r\n";
constexpr const char *NameSetFailed = "%s 设置标识失败\r\n";
constexpr const char *NameReadFailed = "读取名字失败\r\n";
constexpr const char *NameSetCaption = "设置标识";
} // namespace ReportText

// Interprets one queued report on the report thread: `buffer` holds the report's 256
// bytes followed by zeros. Announcements go to the naming dialog, result reports become
// log lines, count updates and MachineName cells; everything else is dropped. May block
// while the naming dialog waits for the operator, until `stop` is requested.
void ProcessReport(const uint8_t (&buffer)[kDatagramBufferSize], const ReportContext &context,
                   std::stop_token stop);
