/*
 * Table-driven checks of SplitFields. In every row the fields number one more than the separators,
 * empty fields and surrounding spaces survive, and quotes get no special treatment. An optional
 * cap cuts the result at that many fields, so a cap of 0 yields an empty vector.
 */
#include <gtest/gtest.h>

#include "core/FieldSplit.h"

TEST(FieldSplit, KeepsEmptyFieldsAndDoesNotTrim)
{
    struct Row {
        const char *line;
        char sep;
        std::vector<std::string> fields;
    } rows[] = {
        {"", ',', {""}},
        {"a", ',', {"a"}},
        {"a,,b", ',', {"a", "", "b"}},
        {",a,", ',', {"", "a", ""}},
        {" a : b ", ':', {" a ", " b "}},
        {"\"x,y\"", ',', {"\"x", "y\""}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SplitFields(r.line, r.sep), r.fields) << "line: " << r.line;
}

TEST(FieldSplit, StopsAfterTheFieldsTheCallerKeeps)
{
    struct Row {
        const char *line;
        std::size_t maxFields;
        std::vector<std::string> fields;
    } rows[] = {
        {"a,b,c", 2, {"a", "b"}},
        {"a,b,c", 3, {"a", "b", "c"}},
        {"a,b,c", 9, {"a", "b", "c"}},
        {",,,,", 2, {"", ""}},
        {"a", 1, {"a"}},
        {"a,b", 0, {}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SplitFields(r.line, ',', r.maxFields), r.fields) << r.line << " max " << r.maxFields;
}
