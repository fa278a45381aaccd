#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/IniFile.h"
#include "core/ThreadSafety.h"

// Product serial numbers for miners that passed ageing: 27 characters built from the
// row (model, QR information, hash rate, power supply), the date and the daily counter.

inline constexpr const char *kSerialNull = "NULL"; // the row gets no serial number
inline constexpr const char *kSerialTest = "TEST"; // the counter did not reach the file
// AgingStat of a miner that passed ageing, as the evaluation writes it in either language.
inline constexpr const char *kAgingPassed = "老化成功";
inline constexpr const char *kAgingPassedEnglish = "Aging Success";

// Field 2, from the DevType cell; empty when the model has no code.
std::string SerialModelCode(std::string_view devType);
// Field 9, from the first five characters of the Power cell; empty when the supplier is
// unknown and the model is not a Mini.
std::string SerialPowerCode(std::string_view power, std::string_view devType);
// Field 8: "5", then the coded last digit of the year and the coded month digits.
std::string SerialDateCode(std::chrono::year_month_day date);
// Field 3: "0" and the 11th character of the first word of QRInfo, "00" when that word is
// "Null" in any case; empty when there is no such character (a word of 10 characters or
// fewer) or it is not a letter or digit (the number ends up in a shell command line).
std::string SerialQrField(std::string_view qrInfo);

// Voltage set (not blank) and one chip count per board, all equal (ignoring case).
bool QualifiesForSerial(const std::vector<std::string> &cells);

// The daily counter of config.ini ([SN] SN_SERIAL_NUMBER with its day in [DATE]
// COUNT_DATE). Used by one export at a time; the lock only keeps a second caller out.
class SerialCounter {
public:
    // `value` is the counter that the start-up seeding returned (SeedSerialCounter).
    SerialCounter(IniFile ini, int value) : m_ini(std::move(ini)), m_value(value) {}

    // The day test of every export: on another day than the stored one (a missing date
    // included) the counter restarts at 0 and both keys are written.
    void StartDay(std::chrono::year_month_day today);
    // Adds 1 and writes the new value at once; false when the write failed.
    bool Advance();
    // SN_SERIAL_NUMBER as the file holds it now ("TEST" when missing).
    std::string ReadBack() const;
    int Value() const;
    // The value of the start-up seeding, when the counter exists before the settings are read.
    void SetValue(int value);

private:
    IniFile m_ini;
    mutable Mutex m_mutex;
    int m_value GUARDED_BY(m_mutex);
};

// The serial number of one row (25 cells), "NULL" when the row does not get one, or
// "TEST" when the counter could not be stored. A row that passes the model test uses up a
// counter value, even when its power supply then refuses it.
std::string MakeSerialNumber(const std::vector<std::string> &cells, SerialCounter &counter,
                             std::chrono::year_month_day today);
