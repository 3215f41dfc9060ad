// A move that stops half way, by a failure rather than a power loss, and the
// runs after it: the same task finishes the move, any other task is refused
// before it writes anything, a commit with a torn table copy is finished from
// the sound one, and a finished task is never reported done again for a new
// task that asks for the same change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/crash_lab.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// D: shrinks by 1 MiB and moves right 1 MiB, less than its size, in 1 MiB
// chunks from its tail; C: grows.
std::string rightMoveTask(E2ELab& lab) { return lab.growTask("system_expand_partition", guidC, guidD, 1 * MiB); }

// Adds a fault to the lab in `dir`, or removes every fault of `kind`.
void setFault(const fs::path& dir, std::string_view kind, std::optional<nlohmann::json> fault) {
    const fs::path path = dir / "lab.json";
    nlohmann::json lab = nlohmann::json::parse(readFileBytes(path));
    nlohmann::json faults = nlohmann::json::array();
    for (auto& f : lab.value("faults", nlohmann::json::array()))
        if (f.value("kind", "") != kind) faults.push_back(f);
    if (fault) faults.push_back(*fault);
    lab["faults"] = faults;
    writeFileBytes(path, lab.dump(2));
}

struct RunOfTask {
    int exit = 0;
    std::string status;
    std::string error;
    std::vector<std::string> warnings;
    size_t diskWrites = 0;
};

size_t countOf(std::string_view events, std::string_view name) {
    size_t n = 0;
    const std::string key = format("\"event\":\"%s\"", name);
    for (size_t at = events.find(key); at != std::string_view::npos; at = events.find(key, at + 1)) ++n;
    return n;
}

// Runs `task` in `work` and reads the result it left at `resultRel`.
RunOfTask runTask(const fs::path& work, const std::string& task, const fs::path& resultRel) {
    writeFileBytes(work / "task.json", task);
    fs::remove(work / resultRel);
    const size_t eventsBefore = readFileBytes(work / "events.log").size();
    RunOfTask r;
    r.exit = runIn(work);
    r.diskWrites = countOf(readFileBytes(work / "events.log").substr(eventsBefore), "disk.write");
    auto result = nlohmann::json::parse(readFileBytes(work / resultRel), nullptr, false);
    if (result.is_discarded()) return r;
    r.status = result.value("status", "");
    r.error = result.value("error", "");
    if (auto exec = result.find("operationExecutionResult"); exec != result.end() && exec->is_object())
        r.warnings = exec->value("warnings", std::vector<std::string>{});
    return r;
}

const fs::path kResult = fs::path("volumes") / "C" / "Orlix" / "operation_result.json";

// The right move failed half way by a flush the disk refused: a failure the
// copy cannot undo (a read that stays unreadable is undone instead), so the
// move is left in flight.
struct FailedHalfWay {
    CrashLab lab{rightMoveTask};
    fs::path work;
    std::string task;

    FailedHalfWay() {
        if (!lab.ok()) return;
        work = lab.dir().string() + "-halfway";
        lab.copyTo(work);
        task = readFileBytes(work / "task.json");
        setFault(work, "deviceSync", nlohmann::json{{"kind", "deviceSync"}, {"disk", 0}});
        first = runTask(work, task, kResult);
        setFault(work, "deviceSync", std::nullopt);
    }
    ~FailedHalfWay() {
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }

    RunOfTask first;
};

TEST(MoveInFlight, AFailedFlushHalfWayLeavesTheMoveForTheSameTaskToFinish) {
    FailedHalfWay run;
    ASSERT_TRUE(run.lab.ok());
    EXPECT_EQ(run.first.status, "failed");
    EXPECT_GT(run.first.diskWrites, 0u) << "the move must have begun";
    EXPECT_NE(run.first.error.find("partition D: {e2e00000-0000-4000-8000-0000000000fd} is half moved; running the "
                                   "same task again finishes the move: "),
              std::string::npos)
        << run.first.error;

    const RunOfTask again = runTask(run.work, run.task, kResult);
    EXPECT_EQ(again.exit, 0);
    EXPECT_EQ(again.status, "succeeded") << again.error;
    EXPECT_EQ(run.lab.problemsAfterSuccess(run.work), "");
    EXPECT_FALSE(fs::exists(run.work / "volumes" / "disk0-part0" / "Orlix" / "operation_journal.json"))
        << "the mark must go once the move is done";
}

TEST(MoveInFlight, OtherTasksAreRefusedUntilTheSameTaskFinishesTheMove) {
    FailedHalfWay run;
    ASSERT_TRUE(run.lab.ok());
    ASSERT_EQ(run.first.status, "failed");

    // Another request, and one more with its result elsewhere (on E:).
    nlohmann::json other = nlohmann::json::parse(run.task);
    other["request"]["systemExpand"]["requestedBytes"] = 2 * MiB;
    nlohmann::json elsewhere = other;
    elsewhere["request"]["systemExpand"]["requestedBytes"] = 512 * 1024;
    std::string volumeE;
    {
        auto machine = lab::LabMachine::open(run.work.string());
        ASSERT_TRUE(machine);
        platform::ScopedPlatform bind(**machine);
        auto volume = engine::QueryVolumeByPartition(0, 4);
        ASSERT_TRUE(volume && *volume && (*volume)->Path);
        volumeE = *(*volume)->Path;
    }
    elsewhere["resultPath"] = volumeE + "Orlix\\operation_result.json";
    const fs::path elsewhereResult = fs::path("volumes") / "E" / "Orlix" / "operation_result.json";

    const struct {
        const char* name;
        std::string task;
        fs::path result;
    } cases[] = {{"another request", other.dump(2), kResult},
                 {"another request with its result on another volume", elsewhere.dump(2), elsewhereResult}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string imageBefore = hashOf(readFileBytes(run.work / "disks" / "disk0.img"));
        const RunOfTask refused = runTask(run.work, c.task, c.result);
        EXPECT_NE(refused.exit, 0);
        EXPECT_EQ(refused.status, "failed");
        EXPECT_NE(refused.error.find("partition D: {e2e00000-0000-4000-8000-0000000000fd} is half moved by an "
                                     "interrupted task (step 2, move_partition_right, recorded in "),
                  std::string::npos)
            << refused.error;
        EXPECT_NE(refused.error.find("run that task again to finish the move"), std::string::npos);
        EXPECT_EQ(refused.diskWrites, 0u);
        EXPECT_EQ(hashOf(readFileBytes(run.work / "disks" / "disk0.img")), imageBefore);
    }

    const RunOfTask finished = runTask(run.work, run.task, kResult);
    EXPECT_EQ(finished.status, "succeeded") << finished.error;
    EXPECT_EQ(run.lab.problemsAfterSuccess(run.work), "");
}

// A task whose result path names the journal (or its backup, a temporary
// file, a mark): the result goes to its default place, so a move left in
// flight keeps its record and the same task finishes it.
TEST(MoveInFlight, AResultPathNamingTheJournalIsNotTaken) {
    for (const char* named : {"C:\\Orlix\\operation_journal.json", "C:\\Orlix\\OPERATION_JOURNAL.JSON.bak",
                              "C:\\Orlix\\.operation_journal_1.tmp"}) {
        SCOPED_TRACE(named);
        CrashLab lab(rightMoveTask);
        ASSERT_TRUE(lab.ok());
        const fs::path work = lab.dir().string() + "-result-over-journal";
        lab.copyTo(work);
        nlohmann::json task = nlohmann::json::parse(readFileBytes(work / "task.json"));
        task["resultPath"] = named;
        setFault(work, "deviceSync", nlohmann::json{{"kind", "deviceSync"}, {"disk", 0}});
        const RunOfTask failed = runTask(work, task.dump(2), kResult);
        EXPECT_EQ(failed.status, "failed");
        EXPECT_NE(failed.error.find("is half moved; running the same task again finishes the move"), std::string::npos)
            << failed.error;
        const auto journal = service::validateOperationJournalFilePayload(
            readFileBytes(work / "volumes" / "C" / "Orlix" / "operation_journal.json"));
        EXPECT_TRUE(journal) << "the journal was overwritten";
        setFault(work, "deviceSync", std::nullopt);
        const RunOfTask again = runTask(work, task.dump(2), kResult);
        EXPECT_EQ(again.status, "succeeded") << again.error;
        EXPECT_EQ(lab.problemsAfterSuccess(work), "");
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

// The write numbers of the power.write events that match `want`.
std::vector<uint64_t> writesWhere(const fs::path& work, const std::function<bool(const nlohmann::json&)>& want) {
    std::vector<uint64_t> found;
    std::istringstream log(readFileBytes(work / "events.log"));
    for (std::string line; std::getline(log, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "power.write" && want(e)) found.push_back(e.value("n", 0ull));
    }
    return found;
}

TEST(MoveInFlight, ACommitWithATornPrimaryHeaderIsFinishedFromTheBackup) {
    CrashLab lab(rightMoveTask);
    ASSERT_TRUE(lab.ok());
    const fs::path work = lab.dir().string() + "-torn";
    writesOfARun(lab, work);
    // The commit writes the primary header (LBA 1) last.
    const std::vector<uint64_t> headerWrites = writesWhere(work, [](const nlohmann::json& e) {
        return e.value("what", "") == "disk0" && e.value("offset", 0ull) == 512 && e.value("length", 0ull) == 512;
    });
    ASSERT_FALSE(headerWrites.empty());
    lab.copyTo(work);
    setPowerLoss(work, headerWrites.back());
    ASSERT_EQ(runIn(work), lab::kPowerLossExitCode);
    setPowerLoss(work, std::nullopt);

    // Torn: the header sector holds half of something else.
    const fs::path image = work / "disks" / "disk0.img";
    std::string bytes = readFileBytes(image);
    for (size_t i = 512 + 40; i < 512 + 200; ++i) bytes[i] = static_cast<char>(0xa5);
    writeFileBytes(image, bytes);

    EXPECT_EQ(runIn(work), 0) << readFileBytes(work / "runs.out");
    EXPECT_EQ(lab.problemsAfterSuccess(work), "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(MoveInFlight, AJournalVolumeThatFillsMidCopyStopsTheMoveBeforeItCouldLoseData) {
    CrashLab lab(rightMoveTask);
    ASSERT_TRUE(lab.ok());
    const fs::path work = lab.dir().string() + "-full";
    writesOfARun(lab, work);
    // The journal's temporary files made before the copy's first data write:
    // the next one is the record of the first flushed run.
    uint64_t tempsBefore = 0;
    {
        std::istringstream log(readFileBytes(work / "events.log"));
        for (std::string line; std::getline(log, line);) {
            auto e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_discarded()) continue;
            if (e.value("event", "") == "power.write" && e.value("what", "") == "disk0" &&
                e.value("length", 0ull) >= MiB)
                break;
            const std::string path = e.value("path", "");
            if (e.value("event", "") == "file.create" && path.ends_with(".tmp")) ++tempsBefore;
        }
    }
    ASSERT_GT(tempsBefore, 0u);
    const nlohmann::json full{{"kind", "fileWrite"},
                              {"path", ".tmp"},
                              {"afterWrites", tempsBefore},
                              {"message", "There is not enough space on the disk. (112)"}};

    // Where the failed write falls among the counted writes, and the next one.
    lab.copyTo(work);
    setFault(work, "fileWrite", full);
    setPowerLoss(work, uint64_t{1} << 40);
    const RunOfTask failed = runTask(work, readFileBytes(work / "task.json"), kResult);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_NE(failed.error.find("is half moved; running the same task again finishes the move"), std::string::npos)
        << failed.error;
    EXPECT_NE(failed.error.find("There is not enough space on the disk. (112)"), std::string::npos) << failed.error;
    uint64_t nextWrite = 0;
    {
        bool filled = false;
        std::istringstream log(readFileBytes(work / "events.log"));
        for (std::string line; std::getline(log, line) && nextWrite == 0;) {
            auto e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_discarded()) continue;
            if (e.value("event", "") == "file.write.failed") filled = true;
            if (filled && e.value("event", "") == "power.write") nextWrite = e.value("n", 0ull);
        }
    }
    ASSERT_GT(nextWrite, 0u);

    // The volume fills, and the power fails at the very next write.
    lab.copyTo(work);
    setFault(work, "fileWrite", full);
    setPowerLoss(work, nextWrite);
    EXPECT_EQ(runIn(work), lab::kPowerLossExitCode);
    setPowerLoss(work, std::nullopt);
    setFault(work, "fileWrite", std::nullopt);
    EXPECT_EQ(runIn(work), 0) << readFileBytes(work / "runs.out");
    EXPECT_EQ(lab.problemsAfterSuccess(work), "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(MoveInFlight, ANewTaskForACompletedRequestRunsAgain) {
    CrashLab lab(rightMoveTask);
    ASSERT_TRUE(lab.ok());
    const fs::path work = lab.dir().string() + "-again";
    lab.copyTo(work);
    const std::string task = readFileBytes(work / "task.json");
    ASSERT_EQ(runTask(work, task, kResult).status, "succeeded");
    const uint64_t grownOnce = [&] {
        for (const Partition& p : partitionsOf((work / "disks" / "disk0.img").string()))
            if (p.guid == guidKey(guidC)) return p.size;
        return uint64_t{0};
    }();

    // The very same task again, its result gone: the recorded success, no work.
    const RunOfTask same = runTask(work, task, kResult);
    EXPECT_EQ(same.status, "succeeded") << same.error;
    EXPECT_EQ(same.diskWrites, 0u);

    // A new task for the same request, written from the layout the run left.
    nlohmann::json fresh = nlohmann::json::parse(task);
    auto& request = fresh["request"]["systemExpand"];
    for (const Partition& p : partitionsOf((work / "disks" / "disk0.img").string())) {
        if (p.guid == guidKey(guidC)) request["targetSize"] = p.size;
        if (p.guid == guidKey(guidD)) {
            request["sourceOffset"] = p.offset;
            request["sourceSize"] = p.size;
        }
    }
    const RunOfTask anew = runTask(work, fresh.dump(2), kResult);
    EXPECT_EQ(anew.status, "succeeded") << anew.error;
    EXPECT_GT(anew.diskWrites, 0u);
    for (const std::string& w : anew.warnings) EXPECT_EQ(w.find("resumed"), std::string::npos) << w;
    for (const Partition& p : partitionsOf((work / "disks" / "disk0.img").string())) {
        if (p.guid == guidKey(guidC)) {
            EXPECT_EQ(p.size, grownOnce + MiB) << "C: must grow again";
        }
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
