// The task runner behind the progress window and the console view: the one
// progress State under its reader-writer lock, the setters that change it,
// the task worker that runs the WinPE task, the elapsed-time ticker, the
// completion countdown that ends in a restart request, and the power
// requests themselves. Nothing here draws: a view copies the State with
// snapshot() whenever it is told to repaint.
//
// Threads. start() runs the task on a worker of its own; the ticker, the
// countdown, each power request from the countdown and each pending timer
// get theirs. Every write of the State holds the write lock for the whole
// update, and the repaint hook is called after the lock is released. The
// destructor stops the tickers and joins every worker, so hooks never
// outlive the runner (the real window never gets there: the process ends).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/models/response/winpe_task_progress.h"
#include "winpe/pages/state.h"
#include "winpe/runner_clock.h"

namespace orlix::winpe {

// ExitWindowsEx flags of the two power actions.
inline constexpr uint32_t powerFlagsRestart = 18;   // EWX_REBOOT | EWX_FORCEIFHUNG
inline constexpr uint32_t powerFlagsShutdown = 24;  // EWX_POWEROFF | EWX_FORCEIFHUNG
inline constexpr int32_t completionCountdownSeconds = 30;
inline constexpr int32_t initialStepTotal = 8000;

struct TaskRunnerHooks {
    // Posts the repaint message (0x8001) to the window; any worker may call it.
    std::function<void()> repaint;
    // The device identifier passed on to the execution report; may be empty.
    std::function<std::string()> deviceIdentifier;
    // Called once on the task worker when the task has ended, successfully or
    // not (the State is Done), before the execution report is built.
    std::function<void()> ended;
    // Hands the execution report to its sender; must not block on the network.
    std::function<void(const std::string& deviceID, const std::optional<Error>& taskErr)> report;
    // Runs the task; defaults to a fresh task service's RunWinPETask.
    std::function<std::optional<Error>(std::string_view taskPath,
                                       const std::function<void(const models::WinPETaskProgress&)>& callback)>
        runTask;
};

class TaskRunner {
public:
    explicit TaskRunner(TaskRunnerHooks hooks, RunnerClock& clock = systemRunnerClock());
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // The initial State: StepName "task.preparing", Total 8000, the rest zero.
    void initialize();
    // A copy of the State under the read lock.
    State snapshot() const;

    // Starts runTask on a worker of its own.
    void start(std::string taskPath);
    // The task runner itself, synchronous: stages into the State, the ended
    // hook and the report on every way out, the countdown after a success.
    void runTask(std::string_view taskPath);
    // Refreshes Elapsed once a second until `stop` is closed.
    void runElapsedTicker(RunnerClock::time_point start, const StopSignal& stop);

    void updateProgressFromTask(RunnerClock::time_point start, const models::WinPETaskProgress& taskProgress);
    void setTaskMessage(RunnerClock::time_point start, std::string message, int32_t stepPercent, int32_t totalPercent);
    void setTaskCompleted(RunnerClock::time_point start);
    void setTaskFailed(RunnerClock::time_point start, std::string_view message);
    // At most once per process: Countdown 30, then one step a second, then
    // a restart request at 0.
    void startCompletionCountdown();

    // Power actions: wpeutil.exe, then shutdown.exe, then ExitWindowsEx.
    // Ignored while another request is in progress; progress and failures go
    // to PowerMessage.
    void requestPowerAction(std::string_view action, uint32_t flags);
    void requestRestart() { requestPowerAction("restart", powerFlagsRestart); }
    void requestShutdown() { requestPowerAction("shutdown", powerFlagsShutdown); }
    // The same on a worker of its own, as a page button does.
    void requestPowerActionAsync(std::string action, uint32_t flags);

    bool countdownStarted() const { return completionCountdownStarted.load() != 0; }
    bool powerActionInProgress() const { return powerActionStarted.load() != 0; }

private:
    void repaint();
    // Whole seconds since `start`, while the task runs and is below 100 %.
    void refreshElapsedLocked(RunnerClock::time_point start);
    void setPowerMessage(std::string message);
    void startPowerActionPendingTimeout(std::string actionText);
    void spawn(std::function<void()> work);

    TaskRunnerHooks hooks_;
    RunnerClock& clock_;

    State progress;
    mutable std::shared_mutex progressMu;
    std::atomic<int32_t> completionCountdownStarted{0};
    std::atomic<int32_t> powerActionStarted{0};

    // Closed by the destructor: ends every ticker and timer early.
    StopSignal closing_;
    std::mutex workersMu_;
    std::vector<std::thread> workers_;
};

// The power action's display word: "power.shutdown" for "shutdown" in any
// letter case, else "power.restart".
std::string powerActionText(std::string_view action);

// Tries the power tools, then the system call; every error joined in order.
Status executePowerAction(std::string_view action, uint32_t flags);
Status executePowerCommand(std::string_view action);
struct powerCommandCandidate {
    std::string name;
    std::vector<std::string> args;
};
std::vector<powerCommandCandidate> powerCommandCandidates(std::string_view action);
Status startPowerCommand(std::string_view name, const std::vector<std::string>& args);
// %SystemRoot% (or C:\Windows)\System32\<name>.
std::string system32PowerExecutable(std::string_view name);

}  // namespace orlix::winpe
