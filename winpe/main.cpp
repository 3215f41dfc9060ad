// Entry point. Reads -task and -lang; running the task and the progress window
// are not part of this build yet, so the program says so and exits non-zero.
#include <cstdio>
#include <string>
#include <vector>

#include "winpe/command_line.h"
#include "winpe/i18n/i18n.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

namespace {

// The arguments without the program path, as UTF-8. On Windows they are taken
// from the wide command line so paths outside the ANSI code page survive.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? n - 1 : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = commandLineArguments(argc, argv);
    orlix::winpe::i18n::SetLanguage(orlix::winpe::parseLanguage(args));
    const std::string taskPath = orlix::winpe::parseTaskPath(args);

    std::fprintf(stderr, "orlix-winpe: language %s, task %s\n", orlix::winpe::i18n::CurrentLanguage().c_str(),
                 taskPath.empty() ? "(none)" : taskPath.c_str());
    std::fprintf(stderr, "orlix-winpe: task execution is not built yet\n");
    return 2;
}
