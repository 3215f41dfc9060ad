// Times as RFC 3339 text in UTC with nanoseconds: "2026-12-15T03:47:57.123456789Z".
// The fraction has up to nine digits with trailing zeros dropped, and no
// decimal point at all when it is zero, which is how the result file and the
// journal write every time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// `SystemTime` spans the years 1677 to 2262, so the year always has four digits.
std::string formatTimeRFC3339(SystemTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; the "T" and "Z"
// may be lower case. A fraction of one to nine digits is kept exactly. Times
// outside what `SystemTime` holds are an error.
// Errors: `parsing time "<text>": <reason>`.
Result<SystemTime> parseTimeRFC3339(std::string_view text);

}  // namespace orlix
