// One copy of the program at a time: two copies started together on one lab
// and one task. One runs the task; the other stops before it reads the task,
// exits 1 and leaves the first one's result file alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/crash_lab.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// Starts the program on `dir`'s task with its output going to `out`.
pid_t start(const fs::path& dir, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::vector<std::string> argv = {E2ELab::binary(), "-task", (dir / "task.json").string(), "-lang", "en",
                                           "-lab", dir.string(), "-time-scale", "1000"};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void addStall(const fs::path& dir, int milliseconds) {
    const fs::path path = dir / "lab.json";
    nlohmann::json config = nlohmann::json::parse(readFileBytes(path));
    config["faults"].push_back({{"kind", "stall"}, {"method", "Resize"}, {"milliseconds", milliseconds}});
    writeFileBytes(path, config.dump(2));
}

TEST(SingleInstance, TwoCopiesAtOnceRunTheTaskOnce) {
    CrashLab lab([](E2ELab& l) { return l.growTask("system_expand_partition", guidC, guidD, 1 * MiB); });
    ASSERT_TRUE(lab.ok());
    const fs::path work = lab.dir().string() + "-twice";
    // Each resize takes 0.3 s, so that the copy that wins still runs when the
    // other starts, however busy the machine.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        lab.copyTo(work);
        addStall(work, 300);
        const pid_t a = start(work, work / "a.out");
        const pid_t b = start(work, work / "b.out");
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        const int exitA = waitFor(a), exitB = waitFor(b);
        const std::string outA = readFileBytes(work / "a.out"), outB = readFileBytes(work / "b.out");
        ASSERT_TRUE((exitA == 0 && exitB == 1) || (exitA == 1 && exitB == 0)) << exitA << " " << exitB << "\n"
                                                                              << outA << "\n" << outB;
        const std::string& refused = exitA == 1 ? outA : outB;
        EXPECT_NE(refused.find("orlix-winpe: another copy of orlix-winpe is already running on this machine; this "
                               "one stops without reading the task or changing anything"),
                  std::string::npos)
            << refused;
        EXPECT_EQ(refused.find("Loading WinPE task"), std::string::npos) << "the refused copy started the task";
        EXPECT_EQ(lab.problemsAfterSuccess(work), "");
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

// A different task started while the first one waits in its first Resize
// (slowed to 1.5 s): the second copy stops at once, the first finishes its
// own plan untouched.
TEST(SingleInstance, ADifferentTaskWhileTheFirstResizesIsRefused) {
    CrashLab lab([](E2ELab& l) { return l.growTask("system_expand_partition", guidC, guidD, 1 * MiB); });
    ASSERT_TRUE(lab.ok());
    const fs::path work = lab.dir().string() + "-other-task";
    lab.copyTo(work);
    nlohmann::json other = nlohmann::json::parse(readFileBytes(work / "task.json"));
    other["request"]["systemExpand"]["requestedBytes"] = 2 * MiB;
    const nlohmann::json first = nlohmann::json::parse(readFileBytes(work / "task.json"));
    addStall(work, 1500);
    const pid_t a = start(work, work / "a.out");
    ASSERT_GT(a, 0);
    // Wait until the first copy is inside its Resize.
    bool stalled = false;
    for (int i = 0; i < 400 && !stalled; ++i) {
        stalled = readFileBytes(work / "events.log").find("provider.stall") != std::string::npos;
        if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stalled) << "the first copy never reached its Resize";
    const fs::path otherDir = work / "other";
    fs::create_directories(otherDir);
    writeFileBytes(otherDir / "task.json", other.dump(2));
    const std::vector<std::string> argv = {E2ELab::binary(), "-task", (otherDir / "task.json").string(), "-lang", "en",
                                           "-lab", work.string(), "-time-scale", "1000"};
    const int refused = runCaptured(argv, work / "b.out");
    EXPECT_EQ(refused, 1) << readFileBytes(work / "b.out");
    EXPECT_NE(readFileBytes(work / "b.out").find("another copy of orlix-winpe is already running"), std::string::npos);
    EXPECT_EQ(waitFor(a), 0) << readFileBytes(work / "a.out");
    EXPECT_EQ(lab.problemsAfterSuccess(work), "");
    // The result is the first task's.
    EXPECT_EQ(lab.resultJson(work).value("request", nlohmann::json()).dump(), first["request"].dump());
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
