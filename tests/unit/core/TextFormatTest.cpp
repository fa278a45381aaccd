#include <gtest/gtest.h>

#include "core/TextFormat.h"

TEST(TextFormat, CellTextLosesControlCharactersAndCommas)
{
    struct Row {
        std::string text;
        std::string clean;
        std::string csv;
    } rows[] = {
        {"plain text", "plain text", "plain text"},
        {"a,\r\nb\tc", "a,bc", "a;bc"},
        {"\x1b[31mred\x1b[0m", "[31mred[0m", "[31mred[0m"},
        {std::string("nul\0byte", 8), "nulbyte", "nulbyte"},
        {"del\x7f", "del", "del"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 31m", "c1 31m"}, // U+009B, the one-byte CSI
        // What is left once a control character goes must not form a new one.
        {"a\xc2\n\x85"
         "b",
         "ab", "ab"},
        {"\xc2\xc2\x80\x80", "", ""},
        {"\xc2\xa0 \xe7\x9f\xbf\xe6\x9c\xba", "\xc2\xa0 \xe7\x9f\xbf\xe6\x9c\xba",
         "\xc2\xa0 \xe7\x9f\xbf\xe6\x9c\xba"}, // no-break space and CJK stay
    };
    for (const Row &r : rows) {
        EXPECT_EQ(WithoutControlCharacters(r.text), r.clean) << r.text;
        EXPECT_EQ(CsvCellText(r.text), r.csv) << r.text;
    }
}
