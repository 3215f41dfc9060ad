// Small text helpers for command line and message handling.
#pragma once

#include <string>
#include <string_view>

namespace orlix::winpe {

// `s` without leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);
// `s` with ASCII letters lowered; other bytes unchanged.
std::string asciiLower(std::string_view s);
// True when `a` and `b` are equal apart from the case of ASCII letters.
bool equalFoldAscii(std::string_view a, std::string_view b);

}  // namespace orlix::winpe
