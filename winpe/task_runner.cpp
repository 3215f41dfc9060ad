/*
 * Runs the task on a worker thread and turns its records into the progress State that the pages
 * paint. Writers change that State under progressMu and repaint after releasing it. Beside the
 * task run a ticker for the elapsed time and, after success, a countdown that ends in a restart
 * request. All the threads are started through spawn, and the destructor closes closing_ and joins
 * them.
 */
#include "winpe/task_runner.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/service/task/winpe_task.h"
#include "winpe/i18n/i18n.h"
#include "winpe/progress_localization.h"

namespace orlix::winpe {

namespace {

// Limits the value before the cast, so a huge count such as 4294967296 becomes 100 and does not
// wrap to 0.
int32_t clampPercent(uint64_t percent) { return static_cast<int32_t>(std::min<uint64_t>(percent, 100)); }

std::optional<Error> runWithTaskService(std::string_view taskPath,
                                        const std::function<void(const models::WinPETaskProgress&)>& callback) {
    service::Disk disk;
    return disk.RunWinPETask(taskPath, callback).error;
}

}  // namespace

TaskRunner::TaskRunner(TaskRunnerHooks hooks, RunnerClock& clock) : hooks_(std::move(hooks)), clock_(clock) {
    // Without a hook the real task service does the work; the other hooks may stay empty and are
    // tested before each call.
    if (!hooks_.runTask) hooks_.runTask = runWithTaskService;
}

TaskRunner::~TaskRunner() {
    // Closed before joining, so that sleeping workers wake and spawn takes no new ones.
    closing_.close();
    for (;;) {
        std::vector<std::thread> joining;
        {
            std::lock_guard lock(workersMu_);
            // Taken out under the lock but joined outside it: a worker that calls spawn needs the
            // same mutex and could otherwise never finish.
            joining.swap(workers_);
        }
        if (joining.empty()) break;
        for (std::thread& t : joining) t.join();
    }
}

void TaskRunner::spawn(std::function<void()> work) {
    std::lock_guard lock(workersMu_);
    // Tested under workersMu_, so a thread is either in the list before the destructor takes it or
    // is not started.
    if (closing_.closed()) return;
    workers_.emplace_back(std::move(work));
}

// Call it without progressMu held, because the hook may want to read the State.
void TaskRunner::repaint() {
    if (hooks_.repaint) hooks_.repaint();
}

void TaskRunner::initialize() {
    std::unique_lock lock(progressMu);
    progress = State{};
    progress.StepName = i18n::T("task.preparing");
    progress.Total = initialStepTotal;
}

State TaskRunner::snapshot() const {
    std::shared_lock lock(progressMu);
    // The copy is made while the shared lock is held, so a painter sees no half-written State.
    return progress;
}

// The caller must hold progressMu for writing. Once the task is done or the total is at 100, the
// time stays frozen.
void TaskRunner::refreshElapsedLocked(RunnerClock::time_point start) {
    if (progress.Done || progress.TotalPercent >= 100) return;
    progress.Elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start).count();
}

void TaskRunner::start(std::string taskPath) {
    spawn([this, taskPath = std::move(taskPath)] { runTask(taskPath); });
}

void TaskRunner::runTask(std::string_view taskPath) {
    const RunnerClock::time_point start = clock_.now();
    // Shared with the ticker, which may still be looking at the signal after this method has
    // returned.
    auto stop = std::make_shared<StopSignal>();
    const std::string deviceID = hooks_.deviceIdentifier ? hooks_.deviceIdentifier() : std::string();
    std::optional<Error> taskErr;
    // On every way out, once the State says the task has ended: the ended
    // hook, the report, then the ticker stops.
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally{[&] {
        // `finally` is declared after the values it refers to, so it is destroyed before them and
        // can still read taskErr as the chosen way out left it.
        if (hooks_.ended) hooks_.ended();
        if (hooks_.report) hooks_.report(deviceID, taskErr);
        stop->close();
    }};
    spawn([this, start, stop] { runElapsedTicker(start, *stop); });

    // A blank path fails before the task is run, but still goes through the hooks above.
    if (trimSpace(taskPath).empty()) {
        taskErr = Error::make("WinPE task path is empty");
        setTaskFailed(start, i18n::T("task.path_empty"));
        repaint();
        return;
    }
    setTaskMessage(start, i18n::T("task.loading"), 0, 0);
    repaint();

    // Each record is stored first and then painted.
    taskErr = hooks_.runTask(taskPath, [this, start](const models::WinPETaskProgress& record) {
        updateProgressFromTask(start, record);
        repaint();
    });
    if (taskErr) {
        setTaskFailed(start, taskErr->text());
        repaint();
        return;
    }
    {
        std::unique_lock lock(progressMu);
        refreshElapsedLocked(start);
    }
    repaint();
    setTaskCompleted(start);
    // Only success leads to the countdown; both failing ways return earlier, so a failed task does
    // not restart the machine by itself.
    startCompletionCountdown();
    repaint();
}

void TaskRunner::runElapsedTicker(RunnerClock::time_point start, const StopSignal& stop) {
    while (clock_.sleep(std::chrono::seconds(1), &stop)) {
        if (closing_.closed()) return;
        {
            std::unique_lock lock(progressMu);
            // Skips the tick rather than ending the loop, since a later record may bring the total
            // below 100 again; the loop ends with the stop signal.
            if (progress.Done || progress.TotalPercent > 99) continue;
            progress.Elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start).count();
        }
        repaint();
    }
}

void TaskRunner::updateProgressFromTask(RunnerClock::time_point start, const models::WinPETaskProgress& record) {
    // Built before the lock is taken, to keep readers waiting as briefly as possible.
    std::string stepName = taskProgressMessage(record);
    const int32_t step = clampPercent(record.CurrentStepPercent);
    const int32_t overall = clampPercent(record.OverallPercent);
    std::unique_lock lock(progressMu);
    // Has to come before the new total is stored: a record that brings 100 would otherwise freeze
    // the time at the previous refresh.
    refreshElapsedLocked(start);
    progress.StepName = std::move(stepName);
    // The step line counts in percent here, so a step at 40 reads 40 / 100.
    progress.Current = step;
    progress.Total = 100;
    progress.TargetPercent = step;
    progress.TotalPercent = overall;
    progress.Error.clear();
    progress.PowerMessage.clear();
}

void TaskRunner::setTaskMessage(RunnerClock::time_point start, std::string message, int32_t stepPercent,
                                int32_t totalPercent) {
    std::unique_lock lock(progressMu);
    refreshElapsedLocked(start);
    progress.StepName = std::move(message);
    progress.Current = stepPercent;
    progress.Total = 100;
    progress.TargetPercent = stepPercent;
    progress.TotalPercent = totalPercent;
    progress.Error.clear();
    progress.PowerMessage.clear();
    // Brings the page back to the running state and clears an old countdown.
    progress.Done = false;
    progress.Countdown = 0;
}

void TaskRunner::setTaskCompleted(RunnerClock::time_point start) {
    std::unique_lock lock(progressMu);
    // Runs before Done is set, as it does nothing afterwards.
    refreshElapsedLocked(start);
    progress.StepName = i18n::T("task.completed");
    progress.Current = progress.Total = progress.TargetPercent = progress.TotalPercent = 100;
    progress.Error.clear();
    progress.PowerMessage.clear();
    progress.Done = true;
    // A countdown already under way keeps its value.
    if (progress.Countdown < 1) progress.Countdown = completionCountdownSeconds;
}

void TaskRunner::setTaskFailed(RunnerClock::time_point start, std::string_view message) {
    std::string error = localizeProgressMessage(message);
    std::unique_lock lock(progressMu);
    refreshElapsedLocked(start);
    progress.StepName = i18n::T("task.failed");
    // Keeps the step percentage reached, so a failure at 40 leaves 40 / 100; the total is not
    // changed either.
    progress.Current = progress.TargetPercent;
    progress.Total = 100;
    progress.Error = std::move(error);
    progress.PowerMessage.clear();
    progress.Done = true;
    progress.Countdown = 0;
}

void TaskRunner::startCompletionCountdown() {
    int32_t expected = 0;
    // Lets one countdown start per runner; the flag is not reset here, so later calls return at
    // once.
    if (!completionCountdownStarted.compare_exchange_strong(expected, 1)) return;
    {
        std::unique_lock lock(progressMu);
        if (progress.Countdown < 1) progress.Countdown = completionCountdownSeconds;
        progress.Done = true;
        progress.Current = progress.Total = progress.TargetPercent = progress.TotalPercent = 100;
    }
    repaint();
    spawn([this] {
        while (clock_.sleep(std::chrono::seconds(1), &closing_)) {
            // A power request already in progress ends the countdown for good, so a chosen
            // shutdown is not followed by an automatic restart.
            if (powerActionStarted.load() != 0) return;
            int32_t left = 0;
            {
                std::unique_lock lock(progressMu);
                // Leaves if the State no longer describes a finished, successful task.
                if (!progress.Error.empty() || !progress.Done || progress.TotalPercent < 100) return;
                if (progress.Countdown > 0) --progress.Countdown;
                // Copied under the lock, so the repaint and the restart can follow without it.
                // From 2, the first tick shows 1 and the second 0, which triggers the restart.
                left = progress.Countdown;
            }
            repaint();
            if (left <= 0) {
                // Called directly, as this is already a worker thread.
                requestPowerAction("restart", powerFlagsRestart);
                return;
            }
        }
    });
}

}  // namespace orlix::winpe
