// Partition move throughput on a lab disk, against `dd bs=16M conv=fsync`
// copying the same bytes and `sfdisk --move-data` moving the same partition,
// all in one run on one image per case.
//
// Layout per case: one basic data partition P of SIZE bytes with DISTANCE
// free before it. The whole image is written before anything is timed, so no
// contender pays for allocating holes the others then find allocated. A case
// runs three rounds; in each, the three contenders take turns moving P left
// and right by DISTANCE (P goes back and forth), every contender once each
// way, and the contender that goes first rotates from round to round. dd
// copies the bytes and the table is then moved without timing; it copies
// forwards, which garbles an overlapping right move's data, so our moves are
// checked against what P held just before each of them. Dirty pages are
// flushed before each timed step. Reported per direction: the median of the
// three runs with their spread, and the ratios of the medians (a ratio above 1
// means ours is faster). Peak memory: this process's maxrss, where our move
// runs, and each tool's own, taken by /usr/bin/time.
//
// usage: move_bench [--size BYTES --distance BYTES] [--chunk BYTES] [--dir FOLDER] [--keep]
// Without --size and --distance: 2 GiB by 64 MiB, 4 GiB by 64 MiB, 4 GiB by 1 GiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_request.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"
#include "bench/move/bench_image.h"
#include "bench/move/peer_tools.h"

using namespace orlix;

namespace {

using bench::ddCopy;
using bench::digestRange;
using bench::fillRange;
using bench::MiB;
using bench::MoveSide;
using bench::now;
using bench::parseBytes;
using bench::Runs;
using bench::sfdiskMove;
using bench::sfdiskMoveTable;

constexpr const char* kGuid = "{be0c0000-0000-4000-8000-00000000000a}";

enum Contender { Ours, DdFsync, Sfdisk, Contenders };
constexpr std::array<const char*, Contenders> kNames = {"ours", "dd+fsync", "sfdisk"};

struct CaseFigures {
    // [direction: 0 left, 1 right][contender]
    std::array<std::array<Runs, Contenders>, 2> runs;
    // Our copy phase: the chunks up to the last one written, then the flush.
    std::array<Runs, 2> oursChunks, oursFlush;
};

class Bench {
public:
    Bench(std::string dir, std::string image, uint64_t size, uint64_t distance, uint64_t chunk,
          std::array<long, Contenders>& toolPeakKiB)
        : dir_(std::move(dir)),
          image_(std::move(image)),
          size_(size),
          distance_(distance),
          chunk_(chunk),
          toolPeakKiB_(toolPeakKiB) {}

    // Moves P from `offset` by the distance with `who`; returns the seconds
    // taken, or a negative value on failure.
    double step(Contender who, bool left, uint64_t offset, CaseFigures& figures) {
        const uint64_t target = left ? offset - distance_ : offset + distance_;
        const char* direction = left ? "left" : "right";
        ::sync();
        if (who == Ours) {
            const uint64_t before = digestRange(image_, offset, size_);
            auto request = engine::movePartitionRequestForLivePartition(kGuid, direction, distance_);
            if (!request) {
                std::fprintf(stderr, "request: %s\n", request.error().text().c_str());
                return -1;
            }
            request->Progress = [](uint64_t) {};
            request->ChunkSizeBytes = chunk_;
            double copyStart = 0, lastChunk = 0, copyEnd = 0;
            request->Checkpoint = [&](const engine::MovePartitionCheckpoint& cp) -> Status {
                if (cp.Name == "copy_started") copyStart = now();
                if (cp.Name == "chunk_completed") lastChunk = now();
                if (cp.Name == "copy_completed") copyEnd = now();
                return ok();
            };
            const double start = now();
            auto moved = engine::MovePartition(*request);
            const double took = now() - start;
            if (!moved) {
                std::fprintf(stderr, "move %s: %s\n", direction, moved.error().text().c_str());
                return -1;
            }
            if (digestRange(image_, target, size_) != before) {
                std::fprintf(stderr, "move %s: partition content changed\n", direction);
                return -1;
            }
            figures.oursChunks[left ? 0 : 1].seconds.push_back(lastChunk - copyStart);
            figures.oursFlush[left ? 0 : 1].seconds.push_back(copyEnd - lastChunk);
            return took;
        }
        const MoveSide side = left ? MoveSide::Left : MoveSide::Right;
        auto tool = who == DdFsync ? ddCopy(dir_, image_, offset, target, size_)
                                   : sfdiskMove(dir_, image_, side, distance_);
        if (!tool) {
            std::fprintf(stderr, "%s\n", tool.error().text().c_str());
            return -1;
        }
        toolPeakKiB_[who] = std::max(toolPeakKiB_[who], tool->peakKiB);
        if (who == DdFsync) {
            if (auto moved = sfdiskMoveTable(image_, side, distance_); !moved) {
                std::fprintf(stderr, "%s\n", moved.error().text().c_str());
                return -1;
            }
        }
        return tool->seconds;
    }

private:
    std::string dir_, image_;
    uint64_t size_, distance_, chunk_;
    std::array<long, Contenders>& toolPeakKiB_;
};

double rate(uint64_t size, double seconds) { return seconds > 0 ? static_cast<double>(size) / MiB / seconds : 0; }

void report(uint64_t size, const CaseFigures& f) {
    for (int d = 0; d < 2; ++d) {
        const char* direction = d == 0 ? "left" : "right";
        const auto& runs = f.runs[d];
        for (int c = 0; c < Contenders; ++c)
            std::printf("  %-5s %-9s median %6.2f s %8.1f MiB/s   spread %.2f..%.2f s\n", direction, kNames[c],
                        runs[c].median(), rate(size, runs[c].median()), runs[c].low(), runs[c].high());
        std::printf("  %-5s ours copy phase: chunks median %.2f s (%.1f MiB/s), then flush median %.2f s\n", direction,
                    f.oursChunks[d].median(), rate(size, f.oursChunks[d].median()), f.oursFlush[d].median());
        const double ours = runs[Ours].median();
        std::printf("  %-5s ours/(dd+fsync) %.2f   ours/sfdisk %.2f\n", direction,
                    ours > 0 ? runs[DdFsync].median() / ours : 0, ours > 0 ? runs[Sfdisk].median() / ours : 0);
    }
}

// One size and distance: a fresh image, three rounds, the figures.
int runCase(const std::string& dir, uint64_t size, uint64_t distance, uint64_t chunk,
            std::array<long, Contenders>& toolPeakKiB) {
    if (!bench::makeMoveLab(dir, size, distance, kGuid)) return 1;
    const std::string image = dir + "/disks/disk0.img";
    const uint64_t high = 1 * MiB + distance;  // P's start; the low start is 1 MiB
    std::printf("case: partition %d MiB moved by %d MiB between %d MiB and 1 MiB, image %s\n",
                static_cast<int>(size / MiB), static_cast<int>(distance / MiB), static_cast<int>(high / MiB),
                image.c_str());
    // Everything between the primary and the backup table, gap and partition.
    if (!fillRange(image, 1 * MiB, 1 * MiB + distance + size)) {
        std::fprintf(stderr, "fill image failed\n");
        return 1;
    }

    auto machine = lab::LabMachine::open(dir);
    if (!machine) {
        std::fprintf(stderr, "open lab: %s\n", machine.error().text().c_str());
        return 1;
    }
    platform::ScopedPlatform bind(**machine);
    Bench bench(dir, image, size, distance, chunk, toolPeakKiB);
    CaseFigures figures;
    uint64_t offset = high;
    for (int round = 0; round < 3; ++round) {
        // Left, right, left, ...: each contender once each way per round.
        for (int k = 0; k < 2 * Contenders; ++k) {
            const auto who = static_cast<Contender>((round + k) % Contenders);
            const bool left = k % 2 == 0;
            const double took = bench.step(who, left, offset, figures);
            if (took < 0) return 1;
            figures.runs[left ? 0 : 1][who].seconds.push_back(took);
            offset = left ? offset - distance : offset + distance;
        }
    }
    report(size, figures);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 0, distance = 0, chunk = 0;  // chunk 0: the mover's default, 16 MiB
    std::string dir = "/tmp/orlix-move-bench";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = parseBytes(argv[++i]);
        else if (a == "--distance" && i + 1 < argc)
            distance = parseBytes(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--chunk" && i + 1 < argc)
            chunk = parseBytes(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: move_bench [--size BYTES --distance BYTES] [--chunk BYTES] [--dir FOLDER] [--keep]\n");
            return 2;
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {2048 * MiB, 64 * MiB}, {4096 * MiB, 64 * MiB}, {4096 * MiB, 1024 * MiB}};
    if (size != 0 || distance != 0) {
        if (size == 0 || distance == 0 || size % MiB != 0 || distance % MiB != 0) {
            std::fprintf(stderr, "--size and --distance go together, in whole MiB\n");
            return 2;
        }
        cases = {{size, distance}};
    }

    // The tools' peak resident memory in KiB over all their runs.
    std::array<long, Contenders> toolPeakKiB{};
    int failures = 0;
    for (const auto& [caseSize, caseDistance] : cases)
        failures += runCase(dir, caseSize, caseDistance, chunk, toolPeakKiB);

    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf(
        "peak memory (maxrss): ours %.1f MiB (this process, bench buffers included), dd %.1f MiB, sfdisk %.1f "
        "MiB\n",
        static_cast<double>(self.ru_maxrss) / 1024, static_cast<double>(toolPeakKiB[DdFsync]) / 1024,
        static_cast<double>(toolPeakKiB[Sfdisk]) / 1024);
    if (!keep) std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
