/*
 * Builds the 27-character product serial of an exported row and keeps its daily counter in
 * config.ini. MakeSerialNumber checks the row (QualifiesForSerial, the ageing text, SerialQrField,
 * SerialModelCode), then draws a counter value through Advance, reads it back from the file and
 * joins the field codes with the day and the padded counter. StartDay runs before the rows of an
 * export, so the counter restarts on a new day.
 */
#include "factory/SerialNumber.h"

#include <array>
#include <cstdio>

#include "core/DeviceList.h"
#include "core/SettingsStore.h"
#include "discovery/ModelCatalogue.h"

namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string_view FirstWord(std::string_view text)
{
    return text.substr(0, text.find(' '));
}

// The fixed digit substitution of the date code.
char CodeDigit(int digit)
{
    static constexpr std::array<char, 10> kCode = {'3', '4', '5', '9', '1', '2', '8', '0', '6', '7'};
    // Callers pass non-negative digits; the modulo keeps the index below 10.
    return kCode[static_cast<size_t>(digit % 10)];
}

bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string Cell(const std::vector<std::string> &cells, int column)
{
    // A missing column reads as empty, which the checks below turn into "NULL".
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)] : std::string();
}

} // namespace

std::string SerialModelCode(std::string_view devType)
{
    struct Rule {
        std::string_view a;
        std::string_view b;
        const char *code;
    };
    // The first test that matches wins, so longer names come before their prefixes.
    static constexpr std::array<Rule, 22> kRules = {{
        {"QR-A1+", {}, "42"},
        {"QR-E1Max", {}, "3C"},
        {"QR-E1", {}, "32"},
        {"J1Max", {}, "4B"},
        {"QR4DP+", "QR-J1", "41"},
        {"QR4DX+", "QR-J2", "95"},
        {"QR-G1Max", {}, "3D"},
        {"QR-F1Max", {}, "3E"},
        {"QR-P1", {}, "43"},
        {"U1Max", {}, "51"},
        {"A3Max", {}, "5C"},
        {"E3Max", {}, "5D"},
        {"A3Mini", "A3-Mini", "5E"},
        {"E3Mini", "E3-Mini", "5F"},
        {"A3", {}, "5A"},
        {"E3", {}, "5B"},
        {"QR-J3Mini", {}, "6C"},
        {"QR-J3", {}, "62"},
        {"QR-AJMax", {}, "61"},
        {"QR-P3L", {}, "A2"},
        {"QR-P3", {}, "02"},
        {"QR-AJMini", {}, "6B"},
    }};
    // This test comes before everything else, so any name containing "A1Max" gets "4A" whatever
    // else it holds.
    if (Contains(devType, "A1Max"))
        return "4A";
    // The one exact test, second in order.
    if (EqualsIgnoringCase(devType, "QR-A1"))
        return "31";
    // The tests are case-sensitive substring tests on either spelling. A display suffix such as
    // "-MV" does not prevent a match, and "QR-A3Mini" stops at "A3Mini" ("5E") before reaching
    // "A3".
    for (const Rule &rule : kRules) {
        if (Contains(devType, rule.a) || (!rule.b.empty() && Contains(devType, rule.b)))
            return rule.code;
    }
    return {};
}

std::string SerialPowerCode(std::string_view power, std::string_view devType)
{
    // substr keeps a shorter text whole, so a power text under five characters matches no
    // supplier. An unknown supplier gives "00" for any Mini and is empty otherwise, which makes
    // the row "NULL".
    std::string_view supplier = power.substr(0, 5);
    if (supplier == "Morva")
        return "69";
    if (supplier == "Telgu")
        return "55";
    if (supplier == "Pernd")
        return "58";
    return Contains(devType, "Mini") ? "00" : "";
}

std::string SerialDateCode(std::chrono::year_month_day date)
{
    int year = static_cast<int>(date.year());
    unsigned month = static_cast<unsigned>(date.month());
    std::string code = "5";
    // The double modulo keeps the year digit between 0 and 9 even for negative years, and the
    // month's tens digit is 0 or 1. March gives the month digits 0 and 3, and the code always has
    // 4 characters.
    code += CodeDigit((year % 10 + 10) % 10);
    code += CodeDigit(static_cast<int>(month / 10));
    code += CodeDigit(static_cast<int>(month % 10));
    return code;
}

std::string SerialQrField(std::string_view qrInfo)
{
    std::string_view word = FirstWord(qrInfo);
    if (EqualsIgnoringCase(word, "Null"))
        return "00";
    // For the first word "ABCDEFGHIJK12", index 10 holds "K", which gives "0K". A space ends the
    // word, so "ABC DEFGHIJKL" fails the length test.
    if (word.size() < 11 || !IsAsciiAlnum(word[10]))
        return {};
    return std::string("0") + word[10];
}

bool QualifiesForSerial(const std::vector<std::string> &cells)
{
    if (TrimSpaces(Cell(cells, Col::Voltage)).empty())
        return false;
    std::string chips = Cell(cells, Col::ChipNum);
    std::string_view rest = chips;
    std::string_view first = FirstWord(rest);
    // Every word between single spaces, empty ones included, must equal the first.
    while (true) {
        // "108 108 108" qualifies and "108 96" does not. A double or trailing space makes an empty
        // word that differs from "108", so the row fails.
        size_t space = rest.find(' ');
        if (!EqualsIgnoringCase(rest.substr(0, space), first))
            return false;
        if (space == std::string_view::npos)
            return true;
        rest.remove_prefix(space + 1);
    }
}

void SerialCounter::StartDay(std::chrono::year_month_day today)
{
    MutexLock lock(m_mutex);
    std::string todayText = FormatCountDate(today);
    // Absent keys read as "DEFAULT". On the stored day, the seeded in-memory value is kept and
    // nothing is written.
    if (m_ini.GetString(IniKey::kDate, IniKey::kCountDate, "DEFAULT", kDateBuffer) == todayText)
        return;
    m_value = 0;
    // One rewrite for both, so the counter is never reset without its date.
    m_ini.WriteStrings(std::vector<IniEntry>{{IniKey::kSn, IniKey::kSerialNumber, "0"},
                                             {IniKey::kDate, IniKey::kCountDate, todayText}});
}

bool SerialCounter::Advance()
{
    MutexLock lock(m_mutex);
    // The in-memory value rises even when the write fails; the caller learns of the failure from
    // the result and from ReadBack.
    ++m_value;
    return WriteSerialCounter(m_ini, m_value);
}

std::string SerialCounter::ReadBack() const
{
    return m_ini.GetString(IniKey::kSn, IniKey::kSerialNumber, kSerialTest, kDateBuffer);
}

int SerialCounter::Value() const
{
    MutexLock lock(m_mutex);
    return m_value;
}

void SerialCounter::SetValue(int value)
{
    MutexLock lock(m_mutex);
    m_value = value;
}

std::string MakeSerialNumber(const std::vector<std::string> &cells, SerialCounter &counter,
                             std::chrono::year_month_day today)
{
    if (!QualifiesForSerial(cells))
        return kSerialNull;
    // The evaluation writes the English text while the program runs in English; a list
    // aged under either language is the same production batch.
    std::string aging = Cell(cells, Col::AgingStat);
    if (aging != kAgingPassed && aging != kAgingPassedEnglish)
        return kSerialNull;
    std::string qrField = SerialQrField(Cell(cells, Col::QRInfo));
    if (qrField.empty())
        return kSerialNull;
    std::string devType = Cell(cells, Col::DevType);
    std::string model = SerialModelCode(devType);
    if (model.empty())
        return kSerialNull;

    bool stored = counter.Advance();

    char hashField[16];
    // The hash rate text is read as an integer, divided by 100 and printed with at least three
    // digits: "14700" gives "147" and "5000" gives "050".
    std::snprintf(hashField, sizeof(hashField), "%03d", ParseAtoi(Cell(cells, Col::Hashrate)) / 100);
    std::string power = SerialPowerCode(Cell(cells, Col::Power), devType);
    if (power.empty())
        return kSerialNull;

    // A failed write leaves an older value in the file; a number built from it could
    // repeat one already given out.
    std::string value = counter.ReadBack();
    if (!stored || value == kSerialTest)
        return kSerialTest;
    // A value in the file that is empty or not all digits yields "NULL" rather than a serial with
    // other characters in it.
    if (!AllDigits(value))
        return kSerialNull;
    if (value.size() < 4)
        value.insert(0, 4 - value.size(), '0');
    char day[8];
    std::snprintf(day, sizeof(day), "%02u", static_cast<unsigned>(today.day()));

    // The widths are "TVX" 3, model 2, QR 2, hash 3, "7" 1, "10" 2, "01" 2, date 4, power 2, day 2
    // and counter 4 (so 7 becomes "0007"), which makes 27 characters while the hash and counter
    // keep these widths.
    return std::string("TVX") + model + qrField + hashField + "7" + "10" + "01" + SerialDateCode(today) +
           power + day + value;
}
