/*
 * Builds the single command line text for a Windows program: windowsCommandLine places the program
 * path by its own rule and passes each argument through quoteWindowsArgument.
 */
#include "internal/platform/command_line.h"

#include "internal/base/format.h"

namespace orlix::platform {

std::string quoteWindowsArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each
        // is doubled and the quote itself escaped.
        if (c == '"') {
            // One backslash before a quote becomes 1 * 2 + 1 = 3, which reads back as one
            // backslash and a literal quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: trailing backslashes are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

Result<std::string> windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    if (program.empty()) return fail(Error::make("program path is empty"));
    if (program.find('"') != std::string_view::npos) {
        return fail(errorf("program path %s contains a double quote", program));
    }
    std::string line;
    // Quoted without doubling backslashes, since the program path has no escapes.
    if (program.find_first_of(" \t") != std::string_view::npos) {
        line.append(1, '"').append(program).append(1, '"');
    } else {
        line = std::string(program);
    }
    for (const std::string& arg : args) {
        line += ' ';
        line += quoteWindowsArgument(arg);
    }
    return line;
}

}  // namespace orlix::platform
