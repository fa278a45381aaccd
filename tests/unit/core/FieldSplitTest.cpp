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
