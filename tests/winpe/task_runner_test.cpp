/*
 * Drives a TaskRunner through whole task lives without real power actions or long waits: hooks
 * stand in for the task service and the report, a lab machine stands in for the power tools, and a
 * manual clock decides when time passes. Most checks read the State that snapshot() returns after
 * a step. Calling runTask() directly does the work on the test's thread, so its result can be
 * checked at once; start(), the countdown and the asynchronous power requests use workers. For
 * those, a test first waits until the expected sleepers are on the clock, then advances it, then
 * polls for the effect.
 */
#include "winpe/task_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "tests/lab_fixture.h"
#include "tests/winpe/manual_clock.h"
#include "winpe/i18n/i18n.h"

namespace orlix::winpe {
namespace {
namespace ORLIX_UNITY_ID {

using namespace std::chrono_literals;
using testing::ManualClock;

// A lab machine whose power tools behave as told; a successful power request
// is recorded instead of ending the process.
class RunnerLab : public testlab::Lab {
public:
    // The machine JSON is pasted into a lab with one small empty disk, so a test can replace just
    // the power tool behaviour. The hook can run on one of the runner's workers, hence the lock.
    explicit RunnerLab(std::string_view machine = R"({ "winpe": true })")
        : Lab(format(R"({ "machine": %s, "disks": [ { "size": "8MiB", "partitions": [] } ] })", machine), "runner",
              {.powerOff = [this](std::string_view what) {
                  std::lock_guard lock(mu_);
                  powerOffs_.emplace_back(what);
              }}) {}
    // Returns a copy made under the lock, so a test can compare it while a worker may still add an
    // entry.
    std::vector<std::string> powerOffs() {
        std::lock_guard lock(mu_);
        return powerOffs_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> powerOffs_;
};

// What the report hook saw last. An empty error means either a success or no report yet, so a test
// that needs to tell them apart looks at calls too.
struct Reported {
    std::mutex mu;
    int calls = 0;
    std::optional<std::string> error;
};

// A runner whose task is `task` (a fake service) and whose report goes to `reported`.
std::unique_ptr<TaskRunner> makeRunner(
    ManualClock& clock, Reported& reported,
    std::function<std::optional<Error>(const std::function<void(const models::WinPETaskProgress&)>&)> task) {
    TaskRunnerHooks hooks;
    // Holds a reference to reported, which therefore has to outlive the runner. The error text is
    // stored exactly as the hook receives it, before any trimming or translation for the screen.
    hooks.report = [&reported](const std::string&, const std::optional<Error>& err) {
        std::lock_guard lock(reported.mu);
        ++reported.calls;
        reported.error = err ? std::optional<std::string>(err->text()) : std::nullopt;
    };
    // The path is dropped here: these tests care about what the task reports and returns, not
    // about which file it was given.
    hooks.runTask = [task](std::string_view, const std::function<void(const models::WinPETaskProgress&)>& cb) {
        return task(cb);
    };
    auto runner = std::make_unique<TaskRunner>(std::move(hooks), clock);
    // Done before the runner is handed out, so that a test can take a snapshot of the initial
    // state straight away.
    runner->initialize();
    return runner;
}

// The step type is fixed, which is why tests that read the step name after such a record expect
// the text for a partition moving left.
models::WinPETaskProgress record(std::string stage, uint64_t overall, uint64_t step) {
    models::WinPETaskProgress p;
    p.Stage = std::move(stage);
    p.OverallPercent = overall;
    p.CurrentStepPercent = step;
    p.CurrentStepType = "move_partition_left";
    return p;
}

// Polls (real time, at most 5 s) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    // Uses the real clock on purpose: the manual clock stands still unless a test advances it, so
    // a deadline on it would not expire while a worker is stuck.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class TaskRunnerTest : public ::testing::Test {
protected:
    // The language is shared by the whole process. Without this reset, a test that switched to
    // "zh" would break later ones that compare with English text such as "Restart".
    void TearDown() override { i18n::SetLanguage("en"); }
    // The runner refers to both members. As fixture members they outlive the runner, which is a
    // local of the test body.
    ManualClock clock;
    Reported reported;
};

TEST_F(TaskRunnerTest, InitialStateShowsPreparingOverEightThousand) {
    i18n::SetLanguage("zh");
    auto runner = makeRunner(clock, reported, [](auto&) { return std::nullopt; });
    const State s = runner->snapshot();
    EXPECT_EQ(s.StepName, i18n::T("task.preparing"));
    EXPECT_EQ(s.Total, 8000);
    EXPECT_EQ(s.Current, 0);
    EXPECT_FALSE(s.Done);
    EXPECT_EQ(s.Countdown, 0);
}

TEST_F(TaskRunnerTest, ProgressRecordsClampAndFreezeElapsedAtOneHundred) {
    auto runner = makeRunner(clock, reported, [](auto&) { return std::nullopt; });
    // The start time is passed in by the caller, so elapsed time is measured from this point and
    // not from the runner's creation.
    const auto start = clock.now();
    clock.advance(2500ms);
    // A step percent of 250 is out of range and must be cut to 100, while the overall 40 passes
    // through unchanged.
    runner->updateProgressFromTask(start, record("executing_plan", 40, 250));
    State s = runner->snapshot();
    EXPECT_EQ(s.Elapsed, 2);  // truncated, not rounded
    EXPECT_EQ(s.TargetPercent, 100);
    EXPECT_EQ(s.Current, 100);
    EXPECT_EQ(s.Total, 100);
    EXPECT_EQ(s.TotalPercent, 40);
    EXPECT_EQ(s.StepName, "Moving partition left");

    // Now 5.5 s after the start, shown as 5. The next advance makes it 12.5 s, but the overall
    // progress has already reached 100, so neither a repeated record nor the completion may move
    // the value to 12.
    clock.advance(3s);
    runner->updateProgressFromTask(start, record("executing_plan", 100, 100));
    EXPECT_EQ(runner->snapshot().Elapsed, 5);
    clock.advance(7s);
    runner->updateProgressFromTask(start, record("executing_plan", 100, 100));
    runner->setTaskCompleted(start);
    EXPECT_EQ(runner->snapshot().Elapsed, 5) << "the shown time freezes once the overall progress reaches 100";
}

TEST_F(TaskRunnerTest, SuccessCountsDownFromThirtyAndRequestsARestart) {
    // Declared before the runner so that it is destroyed after it: the countdown worker still
    // makes its power request against this lab.
    RunnerLab lab;
    auto runner = makeRunner(clock, reported, [](auto& cb) {
        cb(record("executing_plan", 50, 100));
        return std::nullopt;
    });
    runner->runTask("X:\\task.json");
    State s = runner->snapshot();
    EXPECT_TRUE(s.Done);
    EXPECT_TRUE(s.Error.empty());
    EXPECT_EQ(s.StepName, i18n::T("task.completed"));
    EXPECT_EQ(s.Countdown, 30);
    // The task last reported 50, so the 100 comes from the successful end itself and not from a
    // progress record.
    EXPECT_EQ(s.TotalPercent, 100);
    {
        std::lock_guard lock(reported.mu);
        EXPECT_EQ(reported.calls, 1);
        EXPECT_FALSE(reported.error);
    }
    // A second start changes nothing.
    runner->startCompletionCountdown();
    EXPECT_EQ(runner->snapshot().Countdown, 30);

    for (int left = 29; left >= 0; --left) {
        // The worker must be asleep before time moves on. A sleep begun after the advance would
        // miss it, and the countdown would stay one second behind until the poll gives up.
        ASSERT_TRUE(clock.waitForExactly(1)) << "countdown worker asleep at " << left + 1;
        clock.advance(1s);
        ASSERT_TRUE(eventually([&] { return runner->snapshot().Countdown == left; })) << left;
    }
    // The restart went to the first power tool; the pending timer now waits.
    ASSERT_TRUE(clock.waitForExactly(1));
    // Comparing the whole list also proves that reaching zero made a single request and that no
    // second tool was tried after the first succeeded.
    EXPECT_EQ(lab.powerOffs(), std::vector<std::string>{"wpeutil.exe reboot"});
    s = runner->snapshot();
    EXPECT_EQ(s.Countdown, 0);
    EXPECT_EQ(s.PowerMessage, format(i18n::T("power.in_progress"), "Restart"));
    EXPECT_TRUE(runner->powerActionInProgress());
}

TEST_F(TaskRunnerTest, FailureShowsTheErrorAndNeverCountsDown) {
    auto runner = makeRunner(clock, reported, [](auto& cb) {
        cb(record("executing_plan", 37, 80));
        // The blanks and the newline around the text are there to show the two uses of an error:
        // the State gets it trimmed, the report gets it untouched.
        return std::optional<Error>(Error::make("  move failed: disk gone \n"));
    });
    runner->runTask("X:\\task.json");
    const State s = runner->snapshot();
    EXPECT_TRUE(s.Done);
    EXPECT_EQ(s.Error, "move failed: disk gone");
    EXPECT_EQ(s.StepName, i18n::T("task.failed"));
    EXPECT_EQ(s.Current, 80) << "the step line keeps the step's percent";
    EXPECT_EQ(s.TotalPercent, 37);
    EXPECT_EQ(s.Countdown, 0);
    EXPECT_FALSE(runner->countdownStarted());
    std::lock_guard lock(reported.mu);
    EXPECT_EQ(reported.error, "  move failed: disk gone \n");
}

TEST_F(TaskRunnerTest, EmptyTaskPathFailsWithoutRunningTheService) {
    i18n::SetLanguage("zh");
    bool ran = false;
    auto runner = makeRunner(clock, reported, [&ran](auto&) {
        ran = true;
        return std::nullopt;
    });
    // A path of blanks counts as empty. The screen shows the translated message, while the report
    // keeps the English text even though the language is "zh".
    runner->runTask("   ");
    EXPECT_FALSE(ran);
    const State s = runner->snapshot();
    EXPECT_EQ(s.Error, i18n::T("task.path_empty"));
    EXPECT_EQ(s.StepName, i18n::T("task.failed"));
    EXPECT_FALSE(runner->countdownStarted());
    std::lock_guard lock(reported.mu);
    EXPECT_EQ(reported.error, "WinPE task path is empty");
}

// The console lets Ctrl+C end the process again when this hook runs, so it
// must run once per task, never while the task runs, with the State already
// showing the end, and before the report (which may take a while to build).
TEST_F(TaskRunnerTest, EndedHookRunsOnceWhenTheStateShowsTheEnd) {
    struct Case {
        const char* name;
        const char* path;
        const char* error;  // of the task; null for a success
    } cases[] = {
        {"success", "X:\\task.json", nullptr},
        {"failure", "X:\\task.json", "move failed"},
        {"empty path", "  ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mu;
        std::vector<std::string> calls;
        // The ended hook needs the runner, but the hooks must exist before the runner does. The
        // pointer closes that circle and is set before runTask() can call the hook.
        TaskRunner* runnerSeen = nullptr;
        auto note = [&](std::string what) {
            std::lock_guard lock(mu);
            calls.push_back(std::move(what));
        };
        TaskRunnerHooks hooks;
        hooks.ended = [&] { note(runnerSeen->snapshot().Done ? "ended after Done" : "ended before Done"); };
        hooks.report = [&](const std::string&, const std::optional<Error>&) { note("report"); };
        hooks.runTask = [&](std::string_view, const std::function<void(const models::WinPETaskProgress&)>& cb) {
            cb(record("executing_plan", 40, 50));
            note("task");
            return c.error ? std::optional<Error>(Error::make(c.error)) : std::nullopt;
        };
        // Built by hand because makeRunner() sets no ended hook. It is declared after the mutex
        // and the list, so it is gone before they are.
        TaskRunner runner(std::move(hooks), clock);
        runnerSeen = &runner;
        runner.initialize();
        runner.runTask(c.path);
        std::vector<std::string> want = {"ended after Done", "report"};
        // With a blank path the service is not called, so "task" is missing from the expected
        // order; the end and the report still happen.
        if (std::string_view(c.path) != "  ") want.insert(want.begin(), "task");
        std::lock_guard lock(mu);
        EXPECT_EQ(calls, want);
    }
}

TEST_F(TaskRunnerTest, KnownStageMessagesAreLocalizedOnTheFailurePage) {
    i18n::SetLanguage("zh");
    // The error text is exactly a stage code, which the failure page replaces with the translated
    // stage message instead of showing the raw code.
    auto runner = makeRunner(clock, reported, [](auto&) { return std::optional<Error>(Error::make("building_plan")); });
    runner->runTask("X:\\task.json");
    EXPECT_EQ(runner->snapshot().Error, i18n::T("stage.building_plan"));
}

TEST_F(TaskRunnerTest, ElapsedTickerRunsUntilTheTaskEnds) {
    std::promise<void> release;
    // Shared because the lambda is stored in a std::function, which needs a copyable callable, and
    // a plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    auto runner = makeRunner(clock, reported, [released](auto& cb) {
        cb(record("executing_plan", 10, 10));
        released.wait();
        return std::optional<Error>(Error::make("stopped"));
    });
    runner->start("X:\\task.json");
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Waiting for the ticker to sleep again after each second keeps the ticks apart, so three
    // advances give an elapsed time of exactly 3.
    for (int i = 0; i < 3; ++i) {
        clock.advance(1s);
        ASSERT_TRUE(clock.waitForSleepers(1));
    }
    EXPECT_EQ(runner->snapshot().Elapsed, 3);
    release.set_value();
    ASSERT_TRUE(clock.waitForNoSleepers()) << "the ticker stops with the task";
    // Ten more seconds must leave the 3 alone; a ticker that outlived the task would raise it to
    // 13.
    clock.advance(10s);
    EXPECT_EQ(runner->snapshot().Elapsed, 3);
}

TEST_F(TaskRunnerTest, CountdownEndsForGoodWhenAPowerActionIsUnderway) {
    RunnerLab lab;
    auto runner = makeRunner(clock, reported, [](auto&) { return std::nullopt; });
    runner->runTask("X:\\task.json");
    // The sleeper is the countdown worker that the successful task started; one second takes it
    // from 30 to 29.
    ASSERT_TRUE(clock.waitForExactly(1));
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return runner->snapshot().Countdown == 29; }));
    ASSERT_TRUE(clock.waitForExactly(1));

    runner->requestRestart();  // a button: succeeds, then waits for the machine to go down
    EXPECT_TRUE(runner->powerActionInProgress());
    ASSERT_TRUE(clock.waitForExactly(2));  // countdown and pending timer
    clock.advance(1s);                     // the countdown sees the request and ends
    ASSERT_TRUE(clock.waitForExactly(1));
    // The woken countdown must look at the request before the pending timer
    // clears it; on a real clock nine seconds lie between the two.
    std::this_thread::sleep_for(100ms);
    // Together with the second above this makes the 10 s after which the request counts as pending
    // and the buttons are released.
    clock.advance(9s);  // the machine is still up after 10 s: pending
    ASSERT_TRUE(eventually([&] { return !runner->powerActionInProgress(); }));
    State s = runner->snapshot();
    EXPECT_EQ(s.PowerMessage, format(i18n::T("power.pending"), "Restart", "restart"));
    EXPECT_FALSE(runner->powerActionInProgress());
    EXPECT_EQ(s.Countdown, 29) << "the countdown stays where it stopped, also after the request failed: "
                               << s.PowerMessage;
    // Time goes on after the request was given up, which would show a countdown that had merely
    // paused.
    clock.advance(5s);
    EXPECT_EQ(runner->snapshot().Countdown, 29);
}

TEST_F(TaskRunnerTest, PowerFailuresAreJoinedAndTheButtonsWorkAgain) {
    // All three ways to power off fail here, each differently: the first tool hangs, the second
    // does not exist, and the system call reports an error.
    RunnerLab lab(R"({ "winpe": true, "powerTools": { "wpeutil.exe": "hang", "shutdown.exe": "missing" },
                       "exitWindows": "fail" })");
    auto runner = makeRunner(clock, reported, [](auto&) { return std::nullopt; });
    runner->requestShutdown();
    const State s = runner->snapshot();
    EXPECT_FALSE(runner->powerActionInProgress());
    EXPECT_TRUE(lab.powerOffs().empty());
    // Formatting with an empty detail yields just the fixed start of the message; whatever follows
    // it is the joined error text.
    const std::string prefix = format(i18n::T("power.failed"), "Shutdown", "");
    ASSERT_EQ(s.PowerMessage.rfind(prefix, 0), 0u) << s.PowerMessage;
    const std::string errors = s.PowerMessage.substr(prefix.size());
    EXPECT_NE(errors.find("wpeutil.exe did not exit within 1s"), std::string::npos) << errors;
    EXPECT_NE(errors.find("\nshutdown.exe unavailable: "), std::string::npos) << errors;
    // Three failures joined by newlines have two newlines between them; a different count means
    // one was lost or an error text spans lines.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;

    // Retrying is possible at once.
    runner->requestShutdown();
    EXPECT_FALSE(runner->powerActionInProgress());
}

TEST_F(TaskRunnerTest, QuickClicksStartOnePowerAction) {
    RunnerLab lab;  // wpeutil.exe succeeds: the first request waits for the machine to go down
    {
        auto runner = makeRunner(clock, reported, [](auto&) { return std::nullopt; });
        // The clicks alternate, starting with a restart, so the test also covers a shutdown that
        // arrives while a restart is underway.
        for (int i = 0; i < 5; ++i) runner->requestPowerActionAsync(i % 2 ? "shutdown" : "restart", 18);
        ASSERT_TRUE(eventually([&] { return runner->powerActionInProgress() && lab.powerOffs().size() == 1; }));
        // Every click's worker has had its turn once the runner joins them.
    }
    const auto offs = lab.powerOffs();
    ASSERT_EQ(offs.size(), 1u);
    // Which worker gets in first is up to the scheduler, so either command is accepted as long as
    // it is the single one.
    EXPECT_TRUE(offs[0] == "wpeutil.exe reboot" || offs[0] == "wpeutil.exe shutdown") << offs[0];
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe
