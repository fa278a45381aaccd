/*
 * Holds the column table of English header, Chinese header and width, and turns the four device
 * counters into captions. GetColumnInfo is the table's only reader and checks every index;
 * ColumnHeader and FormatCounterCaptions choose their text through the UiLanguage calls.
 */
#include "core/DeviceList.h"

#include <array>
#include <cstdio>

#include "core/UiLanguage.h"

namespace {

// Entries follow Col order; the array size rejects a longer list at compile time, while a shorter
// one leaves trailing entries with null headers and zero width.
constexpr std::array<ColumnInfo, kColumnCount> kColumns{{
    {"No.", "序号", 50},
    {"IPAddr", "IP地址", 100},
    {"Version", "版本", 100},
    {"AgingStat", "老化状态", 75},
    {"RunningTime", "运行时间", 100},
    {"MacAddr", "MAC地址", 100},
    {"MachineName", "位置", 100},
    {"BladeNum", "刀数", 80},
    {"ChipNum", "芯片数", 100},
    {"DevType", "设备型号", 80},
    {"Algorithm", "算法", 50},
    {"State", "状态", 100},
    {"Hashrate(G)", "算力(G)", 80},
    {"GradeIn", "档位", 50},
    {"Temp(°C)", "温度", 150},
    {"PLL", "频率", 160},
    {"ErrorRate(%)", "错误率(%)", 100},
    {"RejectRate(%)", "拒绝率(%)", 100},
    {"QRInfo", "二维码信息", 150},
    {"Power", "电源", 50},
    {"ScanTime", "完成时间", 150},
    {"ErrorCode", "错误码", 100},
    {"Voltage", "电压", 100},
    {"BadChip", "出错芯片", 100},
    {"PowerConsumption", "功耗", 75},
}};

// Returned for an index outside the table, so a bad column number shows an empty
// header instead of reading past the table.
constexpr ColumnInfo kNoColumn{"", "", 0};

// 64 bytes hold every pattern here with any int; snprintf cuts anything longer instead of
// overrunning.
std::string FormatCount(const char *pattern, int value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

} // namespace

const ColumnInfo &GetColumnInfo(int column)
{
    if (column < 0 || column >= kColumnCount)
        return kNoColumn;
    return kColumns[static_cast<size_t>(column)];
}

std::string_view ColumnHeader(int column)
{
    const ColumnInfo &info = GetColumnInfo(column);
    return Tr(info.english, info.chinese);
}

CounterCaptions FormatCounterCaptions(const DeviceCounters &counters, CounterForm form)
{
    if (!IsEnglish()) {
        // The Chinese captions use full-width parentheses.
        return {FormatCount("总数（%d）", counters.total), FormatCount("正常（%d）", counters.normal),
                FormatCount("算力低（%d）", counters.low), FormatCount("掉线（%d）", counters.offline)};
    }
    // With total 5 this form gives "TotalNum(5)" and the other English form "Total(5)".
    if (form == CounterForm::AfterEvaluation) {
        return {FormatCount("TotalNum(%d)", counters.total), FormatCount("NormalNum(%d)", counters.normal),
                FormatCount("LowHahrate(%d)", counters.low), FormatCount("Offline(%d)", counters.offline)};
    }
    return {FormatCount("Total(%d)", counters.total), FormatCount("Normal(%d)", counters.normal),
            FormatCount("Low hashrate(%d)", counters.low), FormatCount("Offline(%d)", counters.offline)};
}
