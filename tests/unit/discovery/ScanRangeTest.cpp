/*
 * Drives ParseScanRange through a table of accepted and rejected texts. An accepted text must
 * yield the first three address parts as prefix, the first and last numbers, and a size of at most
 * 256. A rejected text must give a reason that contains an expected English word.
 */
#include <gtest/gtest.h>

#include "core/UiLanguage.h"
#include "discovery/ScanRange.h"

namespace {

TEST(ScanRange, ParsesWhatTheScanTableCanHoldAndRejectsTheRest)
{
    // The reason words checked below are English, so the language is fixed before any parsing.
    SetUiLanguage(Language::English);
    struct Row {
        const char *text;
        bool ok;
        const char *prefix;
        int first, last;
        const char *reason; // a word of the reason for a rejected row
    };
    // For a row with ok false, prefix and ends are not checked, only its reason word. Out-of-range
    // ends, including one too long for any integer, and non-numeric prefix parts all report "0 to
    // 255".
    static const Row rows[] = {
        {"192.168.1.1-254", true, "192.168.1", 1, 254, ""},
        {"10.0.0.0-255", true, "10.0.0", 0, 255, ""},
        {"10.0.0.7-7", true, "10.0.0", 7, 7, ""},
        {" 10.0.0.1-3 ", true, "10.0.0", 1, 3, ""},
        // Each end is the number its text starts with; what follows the number is ignored.
        {"10.0.0.1 - 20", true, "10.0.0", 1, 20, ""},
        {"10.0.0.1-20x", true, "10.0.0", 1, 20, ""},
        {"192.168.1.1-254(A)", true, "192.168.1", 1, 254, ""},
        {"10.0.0.1x-5", true, "10.0.0", 1, 5, ""},
        {"10.0.0.0001-5", true, "10.0.0", 1, 5, ""},
        // An end written as a whole address in the same /24 counts by its last part.
        {"10.0.0.1-10.0.0.20", true, "10.0.0", 1, 20, ""},
        {"10.0.0.250-10.0.1.5", false, "", 0, 0, "/24"},
        {"10.0.0.1-10.0.0", false, "", 0, 0, "/24"},
        {"10.0.0.1-10.0.0.300", false, "", 0, 0, "0 to 255"},
        {"10.0.0.200-100", false, "", 0, 0, "above"},
        {"10.0.0.1-256", false, "", 0, 0, "0 to 255"},
        {"10.0.0.1-99999999999999999999", false, "", 0, 0, "0 to 255"},
        {"10.0.0.300-301", false, "", 0, 0, "0 to 255"},
        {"10.0.0.-1-5", false, "", 0, 0, "start must"},
        {"10.0.0.1-x5", false, "", 0, 0, "end must"},
        {"10.0.0.1-", false, "", 0, 0, "end must"},
        {"10.0.0.1", false, "", 0, 0, "start-end"},
        {"10.0.1-5", false, "", 0, 0, "four parts"},
        {"10.0.0.1.7-20", false, "", 0, 0, "four parts"},
        {"", false, "", 0, 0, "start-end"},
        {"10.0.300.1-5", false, "", 0, 0, "0 to 255"},
        {"a.b.c.1-5", false, "", 0, 0, "0 to 255"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        std::string reason;
        // On rejection the optional is empty and the reason text is filled in.
        std::optional<ScanRange> range = ParseScanRange(row.text, &reason);
        ASSERT_EQ(range.has_value(), row.ok) << reason;
        if (row.ok) {
            EXPECT_EQ(range->prefix, row.prefix);
            EXPECT_EQ(range->first, row.first);
            EXPECT_EQ(range->last, row.last);
            // Each accepted range must fit within the 256 numbers of one /24.
            EXPECT_LE(range->Size(), 256);
        } else {
            EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
        }
    }
}

} // namespace
