// Entry point. Reads -task, -lang and -lab and binds the machine (the real one,
// or a disk lab); running the task and the progress window are not part of
// this build yet, so the program says so and exits non-zero.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/lab/lab.h"
#include "winpe/command_line.h"
#include "winpe/i18n/i18n.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include "internal/platform/windows/windows_platform.h"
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

// The machine the program works on: a lab when -lab names one, otherwise the
// real Windows machine. Linux builds run only on a lab.
orlix::Result<std::unique_ptr<orlix::platform::Platform>> openMachine(const std::vector<std::string>& args) {
    const std::string labPath = orlix::winpe::parseLabPath(args);
    if (!labPath.empty()) {
        auto lab = orlix::lab::LabMachine::open(labPath);
        if (!lab) return orlix::fail(lab.error());
        return std::unique_ptr<orlix::platform::Platform>(std::move(*lab));
    }
#ifdef _WIN32
    return std::unique_ptr<orlix::platform::Platform>(std::make_unique<orlix::platform::windows::WindowsPlatform>());
#else
    return orlix::fail(orlix::Error::make("this build runs only on a disk lab: pass -lab <dir>"));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = commandLineArguments(argc, argv);
    orlix::winpe::i18n::SetLanguage(orlix::winpe::parseLanguage(args));
    const std::string taskPath = orlix::winpe::parseTaskPath(args);

    auto machine = openMachine(args);
    if (!machine) {
        std::fprintf(stderr, "orlix-winpe: %s\n", machine.error().text().c_str());
        return 2;
    }
    orlix::platform::bindPlatform(machine->get());

    std::fprintf(stderr, "orlix-winpe: language %s, task %s\n", orlix::winpe::i18n::CurrentLanguage().c_str(),
                 taskPath.empty() ? "(none)" : taskPath.c_str());
    std::fprintf(stderr, "orlix-winpe: task execution is not built yet\n");
    orlix::platform::bindPlatform(nullptr);
    return 2;
}
