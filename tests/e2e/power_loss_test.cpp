// Power loss in the middle of a task, end to end: for every write a run makes
// (disk writes and journal file writes alike), the lab's power fails at that
// write, dropping what was not flushed (all of it, or a random part), and the
// same task is run again. The second run must finish the task with every
// partition's bytes where the plan puts them. Also the cases where the second
// run must refuse and leave the disks alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <random>
#include <thread>
#include <tuple>

#include "internal/engine/v1/partition_methods.h"
#include "tests/e2e/crash_lab.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// ASan makes each run about six times slower; there every tenth crash point is tried.
#ifdef __SANITIZE_ADDRESS__
constexpr uint64_t kStride = 10;
#else
constexpr uint64_t kStride = 1;
#endif

struct CrashPlan {
    const char* name;
    std::function<std::string(E2ELab&)> task;
    std::string recipe = kRecipe;
    // What else a finished run must have left in `work`: empty, or why not.
    std::function<std::string(const fs::path& work)> alsoAfter;
};

constexpr const char* kRecoveryGuid = "{e2e00000-0000-4000-8000-0000000000f5}";
constexpr const char* kWindowsDiskGuid = "5c1d3e6f-0a2b-4c3d-8e9f-0000000000f9";
constexpr uint64_t kRecoveryOffset = 6 * MiB;

std::string reAgentNaming(uint64_t offset) {
    return format(
        "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">\r\n"
        "  <WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"%d\" guid=\"{%s}\"></WinreLocation>\r\n"
        "</WindowsRE>\r\n",
        offset, kWindowsDiskGuid);
}

// A 16 MiB disk laid out as Windows lays it out: EFI, MSR, C: 3 MiB with
// Windows and a ReAgent.xml naming the recovery partition (2 MiB, at 6 MiB),
// then free space. Random bytes throughout, as in the other sweeps.
std::string windowsRecipe() {
    nlohmann::json c = {{"letter", "C"},
                        {"label", "Windows"},
                        {"usedBytes", "1MiB"},
                        {"windows", true},
                        {"files", nlohmann::json::array({{{"path", "Windows\\System32\\Recovery\\ReAgent.xml"},
                                                          {"text", reAgentNaming(kRecoveryOffset)}}})}};
    nlohmann::json parts = nlohmann::json::array(
        {{{"type", "efi"}, {"size", "1MiB"}, {"guid", "{e2e00000-0000-4000-8000-0000000000f1}"}, {"content", "none"},
          {"volume", {{"fileSystem", "FAT32"}, {"label", "SYSTEM"}, {"usedBytes", "64KiB"}}}},
         {{"type", "msr"}, {"size", "1MiB"}, {"content", "none"}},
         {{"type", "basic"}, {"size", "3MiB"}, {"guid", guidC}, {"content", "none"}, {"volume", c}},
         {{"type", "recovery"}, {"size", "2MiB"}, {"guid", kRecoveryGuid}, {"attributes", 0x8000000000000001},
          {"content", "none"}, {"volume", {{"label", "Recovery"}, {"usedBytes", "1MiB"}}}}});
    nlohmann::json disk = {{"size", "16MiB"}, {"guid", kWindowsDiskGuid}, {"isBoot", true}, {"isSystem", true},
                           {"partitions", parts}};
    return nlohmann::json{{"machine", {{"winpe", true}}}, {"disks", nlohmann::json::array({disk})}}.dump();
}

// ReAgent.xml on the C: of `work` names the recovery partition where it is.
std::string reAgentFollowsRecovery(const fs::path& work) {
    const auto now = partitionsOf((work / "disks" / "disk0.img").string());
    auto it = std::find_if(now.begin(), now.end(), [](const Partition& p) { return p.guid == guidKey(kRecoveryGuid); });
    if (it == now.end()) return "recovery partition gone; ";
    const nlohmann::json config = nlohmann::json::parse(readFileBytes(work / "lab.json"));
    for (const auto& v : config["volumes"])
        if (v.value("driveLetter", "") == "C") {
            const std::string text = readFileBytes(work / v.value("folder", "") / "Windows" / "System32" / "Recovery" /
                                                   "ReAgent.xml");
            if (text == reAgentNaming(it->offset)) return "";
            return format("ReAgent.xml does not name offset %d: %s; ", it->offset, text);
        }
    return "no C: volume; ";
}

// The task with its result, and so its journal, on the volume of `guid`. A
// volume path is taken as it is (a drive letter would be taken to mean the
// Windows partition), so the journal lives on a volume the plan moves.
std::string withResultOn(E2ELab& lab, std::string task, std::string_view guid) {
    nlohmann::json t = nlohmann::json::parse(task);
    t["resultPath"] = lab.volumePath(guid) + "Orlix\\operation_result.json";
    return t.dump(2);
}

const CrashPlan kPlans[] = {
    // E: moves left 2 MiB (less than its 4 MiB) into the free space on its
    // left and grows. The task keeps its result and journal on E:, so the
    // journal's own volume moves and its record is kept on the EFI volume too.
    {"left move of the journal's volume",
     [](E2ELab& lab) {
         const LivePartition d = lab.partition(guidD);
         return withResultOn(
             lab, lab.growTask("system_expand_unallocated", guidE, "", 2 * MiB, d.offset + d.size, 2 * MiB), guidE);
     },
     kRecipe, nullptr},
    // D: shrinks by 1 MiB and moves right 1 MiB (less than its 3 MiB), C: grows.
    {"right move of the neighbour",
     [](E2ELab& lab) { return lab.growTask("system_expand_partition", guidC, guidD, 1 * MiB); }, kRecipe, nullptr},
    // E: gives up 1 MiB at its front and 1 MiB at its back: a 1 MiB move,
    // much less than a 16 MiB chunk.
    {"move shorter than a chunk", [](E2ELab& lab) { return lab.releaseTask(guidE, 1 * MiB, 1 * MiB); }, kRecipe,
     nullptr},
    // C: grows by 2 MiB from the free space behind the recovery partition,
    // which moves right; ReAgent.xml on C: must follow it exactly once.
    {"recovery partition out of the way",
     [](E2ELab& lab) {
         const uint64_t freeOffset = kRecoveryOffset + 2 * MiB;
         return lab.growTask("system_expand_unallocated", guidC, "", 2 * MiB, freeOffset, lab.freeExtentAt(freeOffset));
     },
     windowsRecipe(), reAgentFollowsRecovery},
};

// One plan in one drop mode per test, so each stays well inside a test's time.
class PowerLossSweep : public ::testing::TestWithParam<std::tuple<size_t, std::string>> {};

TEST_P(PowerLossSweep, EveryWriteOfARunCanBeCutAndTheTaskStillFinishes) {
    {
        const CrashPlan& plan = kPlans[std::get<0>(GetParam())];
        const char* const mode = std::get<1>(GetParam()).c_str();
        SCOPED_TRACE(plan.name);
        CrashLab lab(plan.task, plan.recipe);
        ASSERT_TRUE(lab.ok());
        const fs::path base = lab.dir().string() + "-crash";
        const uint64_t total = writesOfARun(lab, base / "count");
        ASSERT_GT(total, 20u);

        struct Point {
            uint64_t n;
            const char* mode;
        };
        std::vector<Point> points;
        for (uint64_t n = 1; n <= total; n += kStride) points.push_back({n, mode});

        std::atomic<size_t> next{0};
        std::mutex mu;
        std::vector<std::string> lost;
        std::atomic<size_t> notCut{0};
        auto worker = [&](int id) {
            const fs::path work = base / format("w%d", id);
            for (size_t i = next++; i < points.size(); i = next++) {
                const Point p = points[i];
                lab.copyTo(work);
                setPowerLoss(work, p.n, p.mode, p.n);
                const int first = runIn(work);
                if (first != lab::kPowerLossExitCode) ++notCut;
                setPowerLoss(work, std::nullopt);
                const int second = runIn(work);
                std::string why = lab.problemsAfterSuccess(work);
                if (plan.alsoAfter) why += plan.alsoAfter(work);
                if (second != 0) why += format("exit %d; ", second);
                if (!why.empty()) {
                    std::lock_guard lock(mu);
                    lost.push_back(format("write %d (%s): %s", p.n, p.mode, why));
                }
            }
            fs::remove_all(work);
        };
        std::thread a(worker, 0), b(worker, 1);
        a.join();
        b.join();

        std::printf("[ crash    ] %s, %s: %llu writes per run, %zu crash points tried, %zu lost data\n", plan.name,
                    mode, static_cast<unsigned long long>(total), points.size(), lost.size());
        EXPECT_EQ(notCut.load(), 0u) << "every first run must end at its power loss";
        EXPECT_TRUE(lost.empty()) << lost.size() << " crash points lost data, first: " << lost.front();
        if (!::testing::Test::HasFailure()) fs::remove_all(base);
    }
}

std::string planTestName(const ::testing::TestParamInfo<std::tuple<size_t, std::string>>& info) {
    static const char* const names[] = {"LeftMoveOfTheJournalVolume", "RightMoveOfTheNeighbour",
                                        "MoveShorterThanAChunk", "RecoveryPartitionOutOfTheWay"};
    return std::string(names[std::get<0>(info.param)]) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Plans, PowerLossSweep,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kPlans)),
                                            ::testing::Values(std::string("dropUnflushed"), std::string("dropRandom"),
                                                              std::string("dropSectors"))),
                         planTestName);

// The first run of the right-move plan, cut in the middle of D:'s copy.
struct CutRun {
    CrashLab lab{kPlans[1].task};
    fs::path work;

    CutRun() {
        if (!lab.ok()) return;
        work = lab.dir().string() + "-cut";
        const uint64_t total = writesOfARun(lab, work);
        // Find a write inside the copy: the power.write events of a full run
        // name the disk writes; take the middle one of the data writes.
        std::vector<uint64_t> diskWrites;
        std::istringstream log(readFileBytes(work / "events.log"));
        for (std::string line; std::getline(log, line);) {
            auto e = nlohmann::json::parse(line, nullptr, false);
            if (!e.is_discarded() && e.value("event", "") == "power.write" && e.value("what", "") == "disk0" &&
                e.value("length", uint64_t{0}) >= MiB)
                diskWrites.push_back(e.value("n", uint64_t{0}));
        }
        EXPECT_GE(diskWrites.size(), 2u) << total;
        if (diskWrites.size() < 2) return;
        lab.copyTo(work);
        setPowerLoss(work, diskWrites[diskWrites.size() / 2]);
        EXPECT_EQ(runIn(work), lab::kPowerLossExitCode);
        setPowerLoss(work, std::nullopt);
    }
    ~CutRun() {
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }

    fs::path journal() const { return lab.journal(work); }
};

// The refusals: each leaves the image and the journal as they were, and the
// result says why.
TEST(PowerLoss, RefusesWhenTheRecordCannotBeTrusted) {
    const struct {
        const char* name;
        std::function<void(CutRun&)> change;
        const char* want;
    } cases[] = {
        {"a finished step's partition was changed since",
         [](CutRun& r) {
             // D: grows back over the space its shrink freed.
             auto machine = lab::LabMachine::open(r.work.string());
             ASSERT_TRUE(machine);
             platform::ScopedPlatform bind(**machine);
             auto parts = engine::QueryPartitionsByDiskNumber(0);
             ASSERT_TRUE(parts);
             for (const auto& p : *parts) {
                 if (p.Guid && guidKey(*p.Guid) == guidKey(guidD)) {
                     ASSERT_TRUE(engine::ResizePartition(0, *p.PartitionNumber, *p.Size + MiB));
                 }
             }
         },
         "the disks do not match the interrupted run in C:\\Orlix\\operation_journal.json: partition "
         "{e2e00000-0000-4000-8000-0000000000fd} is at offset"},
        {"the journal is damaged and its backup shows the move",
         [](CutRun& r) {
             const std::string text = readFileBytes(r.journal());
             writeFileBytes(r.journal().string() + ".bak", text);
             std::string damaged = text;
             damaged[damaged.size() / 2] ^= 0x20;
             writeFileBytes(r.journal(), damaged);
         },
         "operation journal C:\\Orlix\\operation_journal.json is damaged ("},
        {"the journal is missing and its backup shows the move",
         [](CutRun& r) {
             fs::copy_file(r.journal(), r.journal().string() + ".bak", fs::copy_options::overwrite_existing);
             fs::remove(r.journal());
         },
         "operation journal C:\\Orlix\\operation_journal.json is missing while its backup shows step 2 "
         "(move_partition_right) moving a partition"},
        {"a task for another operation",
         [](CutRun& r) {
             nlohmann::json task = nlohmann::json::parse(readFileBytes(r.work / "task.json"));
             task["request"]["systemExpand"]["requestedBytes"] = 2 * MiB;
             writeFileBytes(r.work / "task.json", task.dump(2));
         },
         "partition D: {e2e00000-0000-4000-8000-0000000000fd} is half moved by an interrupted task (step 2, "
         "move_partition_right, recorded in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CutRun cut;
        ASSERT_TRUE(cut.lab.ok());
        ASSERT_FALSE(cut.work.empty());
        c.change(cut);
        const std::string image = (cut.work / "disks" / "disk0.img").string();
        const std::string imageBefore = hashOf(readFileBytes(image));
        const std::string journalBefore = readFileBytes(cut.journal());
        const size_t eventsBefore = readFileBytes(cut.work / "events.log").size();

        EXPECT_NE(runIn(cut.work), 0);
        EXPECT_NE(cut.lab.resultError(cut.work).find(c.want), std::string::npos) << cut.lab.resultError(cut.work) << "\n" << c.want;
        EXPECT_EQ(hashOf(readFileBytes(image)), imageBefore) << "the disk was written";
        EXPECT_EQ(readFileBytes(cut.journal()), journalBefore) << "the journal was written";
        const std::string events = readFileBytes(cut.work / "events.log").substr(eventsBefore);
        for (const char* change : {"disk.write", "partition.resize", "partition.delete"})
            EXPECT_EQ(events.find(change), std::string::npos) << change << " in " << events;
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
