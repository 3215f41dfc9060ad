/*
 * Checks that the command lines built for Windows programs split back into the program path and
 * arguments they were made from. Fixed cases pin the quoting of single arguments, and a longer
 * list goes through windowsCommandLine and then parseCommandLine, which plays the started program.
 * As that parser is written here on its own, the builder is not measured against its own idea of
 * the rules.
 */
#include "internal/platform/command_line.h"

#include <gtest/gtest.h>

namespace orlix::platform {
namespace {
namespace ORLIX_UNITY_ID {

// The C runtime's reading of a command line: the program token (quotes
// group, no escapes), then the arguments with the backslash-quote rules.
std::vector<std::string> parseCommandLine(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    std::string program;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') program += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
    }
    out.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // Backslashes are special just before a quote: each pair gives one, and an odd one
                // left over makes the quote literal. Three and a quote read as one backslash and a
                // literal quote; two and a quote read as one backslash and a switch in or out of
                // quoting.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(CommandLine, ArgumentsAreQuotedOnlyWhenNeeded) {
    // A trailing backslash is doubled once the argument is quoted, or it would escape the closing
    // quote.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/r", "/r"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\\b", "a\\b"},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.in), c.out) << c.in;
}

// Whatever an argument holds, the started program reads back exactly the
// arguments it was given: none can split, merge or add one.
TEST(CommandLine, EveryArgumentComesBackUnchanged) {
    const std::vector<std::string> args = {
        "/s",
        "/t",
        "0",
        "",
        " ",
        "a b",
        "\"",
        "\\",
        "\\\\",
        "a\\\"b",
        "trailing\\",
        "two\\\\",
        "x\" /evil \"y",
        "\\\"\\\"",
        "mixed \\ and \" and \\\\\"",
    };
    auto line = windowsCommandLine("X:\\Windows\\System32\\shutdown.exe", args);
    ASSERT_TRUE(line) << line.error().text();
    auto parsed = parseCommandLine(*line);
    ASSERT_EQ(parsed.size(), args.size() + 1);
    EXPECT_EQ(parsed[0], "X:\\Windows\\System32\\shutdown.exe");
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parsed[i + 1], args[i]) << i;
}

TEST(CommandLine, ProgramPaths) {
    auto spaced = windowsCommandLine("C:\\Program Files\\tool.exe", {"reboot"});
    ASSERT_TRUE(spaced);
    EXPECT_EQ(*spaced, "\"C:\\Program Files\\tool.exe\" reboot");
    EXPECT_EQ(parseCommandLine(*spaced)[0], "C:\\Program Files\\tool.exe");

    auto quote = windowsCommandLine("C:\\a\"b.exe", {});
    // The program token has no escapes, so a path with a quote in it cannot be written and is
    // refused.
    ASSERT_FALSE(quote);
    EXPECT_EQ(quote.error().text(), "program path C:\\a\"b.exe contains a double quote");
    EXPECT_FALSE(windowsCommandLine("", {}));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform
