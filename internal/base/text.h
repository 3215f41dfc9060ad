// Small text helpers: white-space trimming as Go does it, ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace orlix {

// `s` without leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);
// `s` with ASCII letters lowered; other bytes unchanged.
std::string asciiLower(std::string_view s);
// True when `a` and `b` are equal apart from the case of ASCII letters.
bool equalFoldAscii(std::string_view a, std::string_view b);
// `s` with ASCII letters raised; other bytes unchanged.
std::string asciiUpper(std::string_view s);

}  // namespace orlix
