// Entry point. Reads -task, -lang and -lab, binds the machine (the real one,
// or a disk lab), and runs the task with a view of its progress: the task
// runner works on its own workers while this thread paints. The Windows exe
// shows the progress window (on a lab too); the Linux build, which has no
// window, shows the console view.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/lab/lab.h"
#include "internal/service/report/device_identity.h"
#include "internal/service/report/execution_report.h"
#include "winpe/command_line.h"
#include "winpe/console_view.h"
#include "winpe/i18n/i18n.h"
#include "winpe/task_runner.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include "internal/platform/windows/windows_platform.h"
#include "winpe/windows/console_guard.h"
#include "winpe/windows/page_font_gdi.h"
#include "winpe/windows/progress_window.h"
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
orlix::Result<std::unique_ptr<orlix::platform::Platform>> openMachine(
    const std::string& labPath, std::function<void(std::string_view)> poweredOff) {
    if (!labPath.empty()) {
        orlix::lab::LabOptions options;
        // On a real machine the process ends with the power request; on a lab
        // the view ends the program.
        options.powerOff = std::move(poweredOff);
        auto lab = orlix::lab::LabMachine::open(labPath, std::move(options));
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
#ifdef _WIN32
    // Nothing from the console may end the process while the task runs.
    orlix::winpe::windows::ConsoleGuard consoleGuard;
#endif
    orlix::winpe::i18n::SetLanguage(orlix::winpe::parseLanguage(args));
#ifdef _WIN32
    // Without a font for the language's texts the window shows English.
    const std::string pageFace = orlix::winpe::windows::settlePageFont(stderr);
#endif
    const std::string taskPath = orlix::winpe::parseTaskPath(args);
    const std::string labPath = orlix::winpe::parseLabPath(args);

#ifdef _WIN32
    if (auto com = orlix::platform::windows::initializeComSecurity(); !com)
        std::fprintf(stderr, "orlix-winpe: %s\n", com.error().text().c_str());
    std::atomic<bool> machineDown{false};
    auto machine = openMachine(labPath, [&machineDown](std::string_view) {
        machineDown = true;
        orlix::winpe::windows::postMachineDown();
    });
#else
    orlix::winpe::ConsoleView view(stdout);
    auto machine = openMachine(labPath, [&view](std::string_view what) { view.poweredOff(std::string(what)); });
#endif
    if (!machine) {
        std::fprintf(stderr, "orlix-winpe: %s\n", machine.error().text().c_str());
        return 2;
    }
    orlix::platform::bindPlatform(machine->get());
    // One copy at a time: a second one would plan and write on disks the
    // first is changing. It stops before reading the task, so the first
    // one's result file stays its own.
    auto instance = orlix::platform::platform().system().lockSingleInstance();
    if (!instance) {
        if (instance.error().is(orlix::platform::errAnotherInstance()))
            std::fprintf(stderr,
                         "orlix-winpe: another copy of orlix-winpe is already running on this machine; this one "
                         "stops without reading the task or changing anything (%s)\n",
                         instance.error().text().c_str());
        else
            std::fprintf(stderr,
                         "orlix-winpe: cannot make sure that no other copy of orlix-winpe runs on this machine, so "
                         "nothing is read or changed: %s\n",
                         instance.error().text().c_str());
        orlix::platform::bindPlatform(nullptr);
        return 1;
    }

    // Only a lab may run faster than real time.
    orlix::winpe::ScaledRunnerClock clock(labPath.empty() ? 1 : orlix::winpe::parseTimeScale(args));
    int exitCode = 0;
    {
        orlix::winpe::TaskRunnerHooks hooks;
#ifdef _WIN32
        hooks.repaint = [] { orlix::winpe::windows::postRepaint(); };
        hooks.ended = [&consoleGuard] { consoleGuard.taskEnded(); };
#else
        hooks.repaint = [&view] { view.invalidate(); };
#endif
        hooks.deviceIdentifier = [] { return orlix::service::QueryDeviceIdentifier(); };
        hooks.report = [](const std::string& deviceID, const std::optional<orlix::Error>& taskErr) {
            orlix::service::Track track;
            orlix::service::reportWinPEExecutePlan(&track, deviceID, taskErr ? &*taskErr : nullptr);
        };
        orlix::winpe::TaskRunner runner(std::move(hooks), clock);
        runner.initialize();
#ifdef _WIN32
        // The window starts the runner when it is created.
        if (auto shown = orlix::winpe::windows::runProgressWindow(runner, taskPath, pageFace); !shown) {
            std::fprintf(stderr, "orlix-winpe: %s\n", shown.error().text().c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
        const orlix::winpe::State last = runner.snapshot();
        exitCode = machineDown || last.Error.empty() ? 0 : 1;
        if (!last.Done) {
            // The window is gone while the task still runs: the process
            // ends here, whatever the workers are doing.
            std::fflush(nullptr);
            std::_Exit(exitCode);
        }
#else
        runner.start(taskPath);
        exitCode = view.run(runner);
#endif
    }
    if (!labPath.empty()) {
        // A lab answers at once, and its machine must outlive the report
        // sender, so the lab run waits for it before tearing the lab down.
        orlix::service::waitForTrackReports();
        orlix::platform::bindPlatform(nullptr);
        return exitCode;
    }
    // The report sender is detached and may still be inside the network call
    // of the machine. Ending normally would destroy the machine (and static
    // objects) under it, so the process ends here without running any
    // destructor; the report is simply lost, as it would be on a restart.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
