// Power loss in the middle of a move that copies only the used clusters:
// an NTFS volume with fragmented files moves left by less than its size, so
// its old and new places overlap, and the copy has several runs with free
// space between them. Every disk write of the run and every third of its
// other writes is cut in turn (the drop modes taking turns; all of them
// with ORLIX_SWEEP_EVERY_WRITE=1), the task is run again and must finish
// with the volume where the plan puts it, both partition tables sound, the
// file system clean by its own check and every file reading back with its
// hash. Free clusters may
// hold anything afterwards, so the volume's bytes are not compared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal/engine/v1/move_copy_runs.h"
#include "internal/platform/lab/volume_allocation.h"
#include "tests/e2e/crash_lab.h"
#include "tests/e2e/fragmented_files.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// ASan makes each run about six times slower; there fewer of the journal's
// writes are tried.
#ifdef __SANITIZE_ADDRESS__
constexpr uint64_t kStride = 4;
#else
constexpr uint64_t kStride = 1;
#endif

constexpr const char* guidNtfs = "{e2e00000-0000-4000-8000-0000000000a1}";

// A 24 MiB disk: EFI, C: 3 MiB, 6 MiB free, N: an NTFS of 12 MiB. Files of
// a few sizes, then fragmented with 1 MiB holes, so the holes the copy
// leaves out are not folded into their neighbours.
constexpr const char* kUsedOnlyRecipe = R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "24MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000a0", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "1MiB", "guid": "{e2e00000-0000-4000-8000-0000000000a2}", "content": "none",
        "volume": { "fileSystem": "FAT32", "label": "SYSTEM", "usedBytes": "64KiB" } },
      { "type": "basic", "size": "3MiB", "guid": "{e2e00000-0000-4000-8000-0000000000a3}", "content": "none",
        "volume": { "letter": "C", "label": "Windows", "usedBytes": "1MiB", "windows": true } },
      { "type": "basic", "gapBefore": "6MiB", "size": "12MiB", "guid": "{e2e00000-0000-4000-8000-0000000000a1}",
        "content": "ntfs", "volume": { "letter": "N", "fileSystem": "NTFS", "label": "Data", "files": [
          { "path": "docs\\a.txt", "text": "first" }, { "path": "docs\\b.bin", "size": 300000 },
          { "path": "c.bin", "size": 700000 }, { "path": "d.bin", "size": 40000 },
          { "path": "docs\\e.bin", "size": 500000 }, { "path": "f.bin", "size": 120000 } ] } } ] } ] })";

struct Layout {
    std::string guid;
    uint64_t offset = 0, size = 0;
    bool operator==(const Layout&) const = default;
};

std::vector<Layout> layoutOf(const std::string& image) {
    std::vector<Layout> out;
    for (const Partition& p : partitionsOf(image)) out.push_back({p.guid, p.offset, p.size});
    return out;
}

class UsedOnlyCrashLab {
public:
    UsedOnlyCrashLab() : lab_(kUsedOnlyRecipe) {
        if (!lab_.ok()) return;
        auto fragmented = fragmentFiles(lab_, guidNtfs, "ntfs", MiB);
        if (!fragmented) {
            ADD_FAILURE() << "fragment: " << fragmented.error().text();
            return;
        }
        fragmented_ = fragmented->fragmented;
        const LivePartition n = lab_.partition(guidNtfs);
        auto allocation =
            lab::readVolumeAllocation(*lab_.machine().diskImagePath(0), n.offset, n.size, lab::VolumeStart::Ntfs);
        if (!allocation) {
            ADD_FAILURE() << allocation.error().text();
            return;
        }
        auto runs = engine::moveCopyRuns(*allocation, n.size, 512);
        if (!runs) {
            ADD_FAILURE() << runs.error().text();
            return;
        }
        runs_ = *runs;
        size_ = n.size;
        // N moves left 6 MiB into the free space and grows by as much: half
        // its size, so few chunks and few journal saves, each a crash point.
        const std::string task = lab_.growTask("system_expand_unallocated", guidNtfs, "", 6 * MiB, n.offset - 6 * MiB,
                                               6 * MiB);
        writeFileBytes(lab_.dir() / "task.json", task);
        resultRel_ = fs::relative(lab_.host("C:\\Orlix\\operation_result.json"), lab_.dir());
        ready_ = true;
    }

    bool ok() const { return ready_; }
    const fs::path& dir() const { return lab_.dir(); }
    const std::vector<engine::CopyRun>& runs() const { return runs_; }
    uint64_t size() const { return size_; }
    size_t fragmented() const { return fragmented_; }

    void copyTo(const fs::path& work) const {
        fs::remove_all(work);
        fs::create_directories(work.parent_path());
        fs::copy(lab_.dir(), work, fs::copy_options::recursive);
    }

    // Empty when the run in `work` finished with the layout `want`, sound
    // tables and an intact file system; otherwise why not.
    std::string problemsAfterSuccess(const fs::path& work, const std::vector<Layout>& want) const {
        std::string why;
        auto result = nlohmann::json::parse(readFileBytes(work / resultRel_), nullptr, false);
        if (result.is_discarded() || result.value("status", "") != "succeeded")
            why += "result: " + (result.is_discarded() ? std::string("unreadable") : result.value("error", "")) + "; ";
        const std::string image = (work / "disks" / "disk0.img").string();
        if (layoutOf(image) != want) why += "the partitions are not where the plan puts them; ";
        // Both tables, the file system's own check and every file's hash.
        if (auto verified = lab::verifyLab(work.string()); !verified) why += "verify: " + verified.error().text() + "; ";
        if (const std::string raw = CrashLab::fileWritesIntoRawVolumes(work); !raw.empty())
            why += "wrote into " + raw + "; ";
        const std::string sgdisk = sgdiskVerify(image);
        if (sgdisk.find("No problems found") == std::string::npos) why += "sgdisk: " + sgdisk + "; ";
        return why;
    }

private:
    E2ELab lab_;
    std::vector<engine::CopyRun> runs_;
    uint64_t size_ = 0;
    size_t fragmented_ = 0;
    fs::path resultRel_;
    bool ready_ = false;
};

// The crash points: every disk write of a whole run (the copy's runs and the
// tables) and every third of the others (the journal's saves, six writes each
// on each volume that keeps it, the same in every move and swept whole
// elsewhere). ORLIX_SWEEP_EVERY_WRITE=1 tries them all: over two hundred,
// each two runs of the program and a file system check.
std::vector<uint64_t> crashPoints(const fs::path& events, uint64_t total) {
    const char* all = std::getenv("ORLIX_SWEEP_EVERY_WRITE");
    const uint64_t stride = all != nullptr && std::string_view(all) == "1" ? 1 : 3 * kStride;
    std::vector<bool> disk(total + 1);
    std::istringstream log(readFileBytes(events));
    for (std::string line; std::getline(log, line);) {
        if (line.find("power.write") == std::string::npos) continue;
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_discarded() || e.value("what", "") != "disk0") continue;
        const uint64_t n = e.value("n", uint64_t{0});
        if (n <= total) disk[n] = true;
    }
    std::vector<uint64_t> out;
    for (uint64_t n = 1; n <= total; ++n)
        if (disk[n] || n % stride == 1 % stride) out.push_back(n);
    return out;
}

TEST(PowerLossSweepUsedOnly, AUsedOnlyOverlappingMoveCutAtItsWritesLosesNoFile) {
    const auto started = std::chrono::steady_clock::now();
    UsedOnlyCrashLab lab;
    ASSERT_TRUE(lab.ok());
    EXPECT_GT(lab.fragmented(), 0u) << "no file lies in more than one extent";
    ASSERT_GE(lab.runs().size(), 3u) << "the copy must have several runs with holes between them";

    const fs::path base = lab.dir().string() + "-crash";
    const uint64_t total = writesOfARun(lab, base / "count");
    ASSERT_GT(total, 10u);
    // The uncut run copied the used runs only, and ended where every cut run must.
    const std::string out = readFileBytes(base / "count" / "runs.out");
    EXPECT_NE(out.find(format("move partition copy: copying the used space only: %d of %d bytes",
                              engine::copyRunBytes(lab.runs()), lab.size())),
              std::string::npos)
        << out;
    const std::vector<Layout> want = layoutOf((base / "count" / "disks" / "disk0.img").string());
    ASSERT_EQ(lab.problemsAfterSuccess(base / "count", want), "");
    const auto moved = std::find_if(want.begin(), want.end(), [](const Layout& l) { return l.guid == guidKey(guidNtfs); });
    ASSERT_NE(moved, want.end());

    static const char* const modes[] = {"dropUnflushed", "dropRandom", "dropSectors"};
    const std::vector<uint64_t> points = crashPoints(base / "count" / "events.log", total);
    std::atomic<size_t> next{0};
    std::atomic<size_t> notCut{0};
    std::mutex mu;
    std::vector<std::string> lost;
    auto worker = [&](int id) {
        const fs::path work = base / format("w%d", id);
        for (size_t i = next++; i < points.size(); i = next++) {
            const uint64_t n = points[i];
            const char* mode = modes[n % std::size(modes)];
            lab.copyTo(work);
            setPowerLoss(work, n, mode, n);
            if (runIn(work) != lab::kPowerLossExitCode) ++notCut;
            setPowerLoss(work, std::nullopt);
            const int second = runIn(work);
            std::string why = lab.problemsAfterSuccess(work, want);
            if (second != 0) why += format("exit %d; ", second);
            if (!why.empty()) {
                std::lock_guard lock(mu);
                lost.push_back(format("write %d (%s): %s", n, mode, why));
            }
        }
        fs::remove_all(work);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();

    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() / 1000.0;
    std::printf("[ crash    ] used-only left move: %llu writes per run, %zu copy runs, %zu crash points tried, %zu lost "
                "data, %.1f s\n",
                static_cast<unsigned long long>(total), lab.runs().size(), points.size(), lost.size(), seconds);
    EXPECT_EQ(notCut.load(), 0u) << "every first run must end at its power loss";
    EXPECT_TRUE(lost.empty()) << lost.size() << " crash points lost data, first: " << lost.front();
    if (!::testing::Test::HasFailure()) fs::remove_all(base);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
