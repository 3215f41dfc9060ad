// The two command line options: "-task" / "-task=" with the task file path and
// "-lang" / "-lang=" with the display language. Arguments exclude the program
// path and are scanned first to last; the first match wins.
#pragma once

#include <string>
#include <vector>

namespace orlix::winpe {

// The task file path, trimmed and without surrounding double quotes; empty
// when the option is missing or has no value.
std::string parseTaskPath(const std::vector<std::string>& args);

// "en" or "zh" (NormalizeLanguage of the option's value); "en" without one.
std::string parseLanguage(const std::vector<std::string>& args);

// The disk lab folder of "-lab" / "-lab=", which runs the program on a lab
// instead of the real machine; empty when not given.
std::string parseLabPath(const std::vector<std::string>& args);

// How many times faster than real time the runner's clock goes on a lab
// ("-time-scale 100" counts the 30-second restart countdown down in 0.3 s);
// 1 when absent or not a positive whole number.
unsigned parseTimeScale(const std::vector<std::string>& args);

}  // namespace orlix::winpe
