// A disk that fails under a move: a sector that cannot be read in the middle
// of the partition. The copy is undone, the partition is where it was and
// unchanged, no mark is left, and the run says which bytes and what to do;
// an error that clears costs only its retries; and a power loss at any write
// of such a run, undo included, loses nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/e2e/crash_lab.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// The lab's partitions (crash_lab.h): C: 3 MiB, D: 4 MiB, 2 MiB free, E: 4 MiB.
struct FailingMove {
    const char* name;
    std::function<std::string(E2ELab&)> task;
    const char* guid;      // the partition that moves
    uint64_t badSector;    // offset of the unreadable sector inside that partition, as it is when the move starts
    bool overwrites;       // whether the copy overwrote source bytes before it met the sector
    bool shrinksFirst = false;  // a shrink runs before the move and stays done
};

const FailingMove kMoves[] = {
    // D: moves right by 1 MiB into the free space behind it, in 1 MiB chunks
    // from its tail: three chunks are written (each after the first
    // overwriting the source of the one before) before the head's read fails.
    {"overlapping right move",
     [](E2ELab& lab) {
         const LivePartition d = lab.partition(guidD);
         return lab.growTask("system_expand_unallocated", guidC, "", 1 * MiB, d.offset + d.size, 2 * MiB);
     },
     guidD, MiB / 2, true},
    // The same after a shrink: D: gives 1 MiB and moves right by it.
    {"overlapping right move after a shrink",
     [](E2ELab& lab) { return lab.growTask("system_expand_partition", guidC, guidD, 1 * MiB); }, guidD, MiB / 2,
     true, true},
    // E: moves left by 1 MiB into the free space: two chunks are written,
    // the second over the first's source, before the third's read fails.
    {"overlapping left move",
     [](E2ELab& lab) {
         const LivePartition d = lab.partition(guidD);
         return lab.growTask("system_expand_unallocated", guidE, "", 1 * MiB, d.offset + d.size, 2 * MiB);
     },
     guidE, 2 * MiB + MiB / 2, true},
    // E: moves left by 2 MiB: the first 2 MiB chunk lands in the free space,
    // and the second's read fails before any source byte was overwritten.
    {"left move that overwrote nothing",
     [](E2ELab& lab) {
         const LivePartition d = lab.partition(guidD);
         return lab.growTask("system_expand_unallocated", guidE, "", 2 * MiB, d.offset + d.size, 2 * MiB);
     },
     guidE, 3 * MiB, false},
};

// A sector of the partition that cannot be read, `times` times or always.
// The lab's disk retries without the real pause: the sweep below runs the
// program hundreds of times.
void addBadSector(const fs::path& dir, uint64_t offset, std::optional<int> times = std::nullopt) {
    const fs::path path = dir / "lab.json";
    nlohmann::json lab = nlohmann::json::parse(readFileBytes(path));
    lab["machine"]["diskRetryPauseMs"] = 1;
    nlohmann::json fault = {{"kind", "deviceRead"}, {"disk", 0}, {"offset", offset}, {"length", 512}};
    if (times) fault["times"] = *times;
    lab["faults"].push_back(fault);
    writeFileBytes(path, lab.dump(2));
}

void removeFaults(const fs::path& dir) {
    const fs::path path = dir / "lab.json";
    nlohmann::json lab = nlohmann::json::parse(readFileBytes(path));
    lab["faults"] = nlohmann::json::array();
    writeFileBytes(path, lab.dump(2));
}

uint64_t offsetIn(const fs::path& work, const char* guid) {
    for (const Partition& p : partitionsOf((work / "disks" / "disk0.img").string()))
        if (p.guid == guidKey(guid)) return p.offset;
    ADD_FAILURE() << "no partition " << guid;
    return 0;
}

TEST(FailingDisk, AMoveThatCannotReadASectorIsUndone) {
    for (const FailingMove& m : kMoves) {
        SCOPED_TRACE(m.name);
        CrashLab lab(m.task);
        ASSERT_TRUE(lab.ok());
        const fs::path work = lab.dir().string() + "-bad";
        lab.copyTo(work);
        const uint64_t bad = offsetIn(work, m.guid) + m.badSector;
        addBadSector(work, bad);

        const std::string undone = "was not moved: read chunk at ";
        for (int run = 0; run < (m.shrinksFirst ? 1 : 2); ++run) {
            SCOPED_TRACE(run);
            EXPECT_EQ(runIn(work), 1) << readFileBytes(work / "runs.out");
            const std::string error = lab.resultError(work);
            EXPECT_NE(error.find(undone), std::string::npos) << error;
            EXPECT_NE(error.find(format("bytes %d-%d cannot be read", bad, bad + 511)), std::string::npos) << error;
            EXPECT_NE(error.find("the copy was undone, so the partition is where it was and unchanged; the disk "
                                 "needs a check (for example chkdsk /r in Windows) before trying again"),
                      std::string::npos)
                << error;
            EXPECT_EQ(error.find("half moved"), std::string::npos) << error;
            // Every partition where the table says, with its bytes.
            EXPECT_EQ(lab.problemsWithBytes(work), "");
            EXPECT_EQ(lab.marksInFlight(work), 0u);
        }
        if (m.shrinksFirst) {
            // The shrink stays done and the result says so; the task no
            // longer matches the disk, as after any failure past a shrink.
            const nlohmann::json result = lab.resultJson(work);
            EXPECT_NE(result.dump().find("step 1 (shrink source partition 3 by 1048576 bytes from the back) ran "
                                         "before the failure and stays done"),
                      std::string::npos)
                << result.dump(2);
            EXPECT_EQ(lab.problemsWithBytes(work), "");
            continue;
        }
        // Undo records in the journal: an overwritten source is copied back.
        const std::string journal = readFileBytes(lab.journal(work));
        EXPECT_NE(journal.find("\"rollback_completed\""), std::string::npos);
        EXPECT_EQ(journal.find("\"rollback_chunk_completed\"") != std::string::npos, m.overwrites);

        // No mark stands in the way of another task on the same partition.
        const fs::path other = lab.dir().string() + "-other";
        fs::remove_all(other);
        fs::copy(work, other, fs::copy_options::recursive);
        {
            E2ELab otherLab(E2ELab::Adopted{other});
            writeFileBytes(other / "task.json", otherLab.releaseTask(m.guid, 0, 1 * MiB));
            EXPECT_EQ(runIn(other), 0) << lab.resultError(other);
        }

        // With the sector readable again the same task finishes.
        removeFaults(work);
        EXPECT_EQ(runIn(work), 0) << lab.resultError(work);
        EXPECT_EQ(lab.problemsAfterSuccess(work), "");
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

TEST(FailingDisk, AReadThatFailsTwiceThenClearsCostsOnlyTheRetries) {
    CrashLab lab(kMoves[0].task);
    ASSERT_TRUE(lab.ok());
    const fs::path work = lab.dir().string() + "-clears";
    lab.copyTo(work);
    addBadSector(work, offsetIn(work, guidD) + MiB / 2, 2);
    EXPECT_EQ(runIn(work), 0) << lab.resultError(work);
    EXPECT_EQ(lab.problemsAfterSuccess(work), "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

// Every write of a run that meets the sector (the copy, the undo and every
// record) cut by a power loss; the next run, the sector still bad, must
// leave every partition whole where the table puts it.
class FailingDiskPowerLoss : public ::testing::TestWithParam<std::string> {};

TEST_P(FailingDiskPowerLoss, EveryWriteOfAnUndoneMoveCanBeCut) {
    const FailingMove& m = kMoves[0];
    CrashLab lab(m.task);
    ASSERT_TRUE(lab.ok());
    const fs::path base = lab.dir().string() + "-undo-crash";
    const fs::path count = base / "count";
    lab.copyTo(count);
    addBadSector(count, offsetIn(count, m.guid) + m.badSector);
    setPowerLoss(count, uint64_t{1} << 40);
    EXPECT_EQ(runIn(count), 1) << readFileBytes(count / "runs.out");
    uint64_t total = 0;
    std::istringstream log(readFileBytes(count / "events.log"));
    for (std::string line; std::getline(log, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "power.write") total = std::max<uint64_t>(total, e.value("n", 0));
    }
    ASSERT_GT(total, 10u);
#ifdef __SANITIZE_ADDRESS__
    constexpr uint64_t stride = 7;
#else
    constexpr uint64_t stride = 1;
#endif
    std::atomic<uint64_t> next{1};
    std::mutex mu;
    std::vector<std::string> lost;
    auto worker = [&](int id) {
        const fs::path work = base / format("w%d", id);
        for (uint64_t n = next.fetch_add(stride); n <= total; n = next.fetch_add(stride)) {
            lab.copyTo(work);
            addBadSector(work, offsetIn(work, m.guid) + m.badSector);
            setPowerLoss(work, n, GetParam(), n);
            const int first = runIn(work);
            setPowerLoss(work, std::nullopt);
            const int second = runIn(work);
            std::string why = lab.problemsWithBytes(work);
            if (first != lab::kPowerLossExitCode) why += format("first run exit %d; ", first);
            if (second != 1) why += format("second run exit %d; ", second);
            if (lab.resultError(work).find("was not moved") == std::string::npos)
                why += "result: " + lab.resultError(work) + "; ";
            if (lab.marksInFlight(work) != 0) why += "a mark is left; ";
            if (!why.empty()) {
                std::lock_guard lock(mu);
                lost.push_back(format("write %d: %s", n, why));
            }
        }
        fs::remove_all(work);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    std::printf("[ crash    ] undone move, %s: %llu writes per run, %zu lost\n", GetParam().c_str(),
                static_cast<unsigned long long>(total), lost.size());
    EXPECT_TRUE(lost.empty()) << lost.size() << " crash points lost data, first: " << lost.front();
    if (!::testing::Test::HasFailure()) fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailingDiskPowerLoss,
                         ::testing::Values(std::string("dropUnflushed"), std::string("dropRandom"),
                                           std::string("dropSectors")));

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
