#pragma once

#include <string>
#include <vector>

// The entries of the model filter, in display order, ending with "ALL". Legacy and
// high-end models appear only in the full tool variant.
std::vector<std::string> ModelFilterEntries(int toolType);
