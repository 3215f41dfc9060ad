// The command line of a started Windows program. The program receives one
// text and splits it by the C runtime's rules, so every argument is quoted
// such that it comes back exactly as given: a space, a quote or a trailing
// backslash in an argument cannot add, split or merge arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::platform {

// One argument as the C runtime reads it back unchanged.
std::string quoteWindowsArgument(std::string_view argument);

// The program path first, then the arguments, separated by single blanks.
// The program path is read by other rules (no escapes at all), so a path
// holding a double quote cannot be expressed and is refused.
Result<std::string> windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orlix::platform
