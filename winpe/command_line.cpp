/*
 * Reads settings for the program from its argument list. Each parser looks up one option by name
 * through a shared search, which accepts the value as the next argument or after an equals sign,
 * and then applies its own default.
 */
#include "winpe/command_line.h"

#include <optional>

#include "internal/base/text.h"
#include "winpe/i18n/i18n.h"

namespace orlix::winpe {

namespace {

// The option's value with white space trimmed and then every surrounding
// double quote removed.
std::string cleanValue(std::string_view value) {
    // White space goes first so that the quotes are at the ends. Spaces inside the quotes are
    // kept.
    value = trimSpace(value);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
}

// The value of the first "-name <value>" or "-name=<value>" argument.
std::optional<std::string> findOption(const std::vector<std::string>& args, std::string_view name) {
    const std::string joined = std::string(name) + "=";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = trimSpace(args[i]);
        // The name ignores ASCII letter case. As the last argument it has no value and is passed
        // over.
        if (equalFoldAscii(arg, name) && i + 1 < args.size()) return cleanValue(args[i + 1]);
        if (arg.size() >= joined.size() && equalFoldAscii(arg.substr(0, joined.size()), joined)) {
            return cleanValue(arg.substr(joined.size()));
        }
    }
    return std::nullopt;
}

}  // namespace

// A missing option and an empty value both give an empty string.
std::string parseTaskPath(const std::vector<std::string>& args) { return findOption(args, "-task").value_or(""); }

std::string parseLabPath(const std::vector<std::string>& args) { return findOption(args, "-lab").value_or(""); }

unsigned parseTimeScale(const std::vector<std::string>& args) {
    const std::string value = findOption(args, "-time-scale").value_or("");
    unsigned scale = 0;
    for (char c : value) {
        // The bound is tested before multiplying, so scale cannot exceed 1000009 and does not
        // overflow. Any other character gives 1, as does a result of zero.
        if (c < '0' || c > '9' || scale > 100000) return 1;
        scale = scale * 10 + static_cast<unsigned>(c - '0');
    }
    return scale == 0 ? 1 : scale;
}

std::string parseLanguage(const std::vector<std::string>& args) {
    return i18n::NormalizeLanguage(findOption(args, "-lang").value_or("en"));
}

}  // namespace orlix::winpe
