// orlix-lab: make, inspect and check disk labs. The subcommands are listed
// in commands.h.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lab/commands.h"

namespace orlix::labtool {

// A string_view need not end in a zero byte, so name and usage are printed with explicit lengths,
// which printf wants as int.
int usage(const Command& c) {
    std::fprintf(stderr, "usage: orlix-lab %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.usage.size()), c.usage.data());
    return 2;
}

// An unknown name prints nothing but still returns 2.
int usage(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return usage(c);
    return 2;
}

namespace {

void help(std::FILE* out) {
    std::fputs("usage: orlix-lab COMMAND ARGS...\n\ncommands:\n", out);
    for (const Command& c : kCommands) {
        // Name and usage are joined first so that they are padded to 28 columns as one; longer
        // ones push their summary to the right.
        std::string line = "  " + std::string(c.name) + " " + std::string(c.usage);
        std::fprintf(out, "%-28s %.*s\n", line.c_str(), static_cast<int>(c.summary.size()), c.summary.data());
    }
}

}  // namespace

}  // namespace orlix::labtool

int main(int argc, char** argv) {
    using namespace orlix::labtool;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        // Help that was asked for is a result: standard output and 0. A call without arguments is
        // wrong usage: standard error and 2.
        help(args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    // The command's own name is cut off, so args[0] inside a command is its first argument.
    for (const Command& c : kCommands)
        if (c.name == args[0]) return c.run(Args(args).subspan(1));
    std::fprintf(stderr, "orlix-lab: unknown command %.*s\n\n", static_cast<int>(args[0].size()), args[0].data());
    help(stderr);
    return 2;
}
