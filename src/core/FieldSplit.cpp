/*
 * Splits a line at each separator, keeping empty fields: an empty line gives one empty field,
 * "a,,b" gives three, and maxFields 0 gives none.
 */
#include "core/FieldSplit.h"

std::vector<std::string> SplitFields(std::string_view line, char separator, std::size_t maxFields)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < maxFields) {
        size_t pos = line.find(separator, start);
        if (pos == std::string_view::npos) {
            fields.emplace_back(line.substr(start));
            break;
        }
        fields.emplace_back(line.substr(start, pos - start));
        start = pos + 1;
    }
    return fields;
}
