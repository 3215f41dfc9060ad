// What surviving a power loss costs a move: the ordered copy (flush and
// record before overwriting unrecorded source bytes, chunks no longer than
// the distance) against the same move copying in 16 MiB chunks with one flush
// at the end, both journalling every checkpoint through the real journal
// writer, in one run on one image per case.
//
// Per case: one basic data partition P of SIZE bytes with DISTANCE free
// before it, moved left and right in turn. Three rounds; in each, both modes
// move P once each way, the first mode alternating between rounds. Reported
// per direction: the median of three with the spread, and the ratio of the
// medians (above 1: ordered is slower by that factor).
//
// usage: durability_bench [--size BYTES --distance BYTES] [--dir FOLDER]
// Without --size and --distance: 2 GiB by 1 GiB, and 256 MiB by 1 MiB.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/move/bench_image.h"
#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_request.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_writer.h"

using namespace orlix;
using bench::MiB;

namespace {

constexpr const char* kGuid = "{be0c0000-0000-4000-8000-00000000000b}";

struct Mode {
    const char* name;
    engine::MoveDurability durability;
};
constexpr std::array<Mode, 2> kModes = {{{"ordered", engine::MoveDurability::Ordered},
                                         {"unordered", engine::MoveDurability::Unordered}}};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One move of P with its checkpoints journalled; seconds, or < 0 on failure.
double moveOnce(const std::string& dir, const std::string& image, const Mode& mode, bool left, uint64_t offset,
                uint64_t size, uint64_t distance, size_t& chunkRecords) {
    const char* direction = left ? "left" : "right";
    const uint64_t before = bench::digestRange(image, offset, size);
    auto request = engine::movePartitionRequestForLivePartition(kGuid, direction, distance);
    if (!request) {
        std::fprintf(stderr, "request: %s\n", request.error().text().c_str());
        return -1;
    }
    models::SystemExpandPlan plan;
    models::SystemExpandPlanStep step;
    step.Index = 1;
    step.Type = left ? "move_partition_left" : "move_partition_right";
    step.Status = "pending";
    plan.Steps.push_back(step);
    auto journal = service::operationJournalWriter::create(dir + "/journal/operation_journal.json", plan, "winpe");
    if (!journal) {
        std::fprintf(stderr, "journal: %s\n", journal.error().text().c_str());
        return -1;
    }
    request->Progress = [](uint64_t) {};
    request->Copy.durability = mode.durability;
    request->Checkpoint = [&](const engine::MovePartitionCheckpoint& cp) -> Status {
        if (cp.Name == "chunk_completed") ++chunkRecords;
        return (*journal)->RecordMoveCheckpoint(step, cp);
    };
    ::sync();
    const double start = bench::now();
    auto moved = engine::MovePartition(*request);
    const double took = bench::now() - start;
    if (!moved) {
        std::fprintf(stderr, "move %s: %s\n", direction, moved.error().text().c_str());
        return -1;
    }
    const uint64_t target = left ? offset - distance : offset + distance;
    if (bench::digestRange(image, target, size) != before) {
        std::fprintf(stderr, "move %s: partition content changed\n", direction);
        return -1;
    }
    return took;
}

int runCase(const std::string& dir, uint64_t size, uint64_t distance) {
    if (!bench::makeMoveLab(dir, size, distance, kGuid)) return 1;
    const std::string image = dir + "/disks/disk0.img";
    if (!bench::fillRange(image, 1 * MiB, 1 * MiB + distance + size)) {
        std::fprintf(stderr, "fill image failed\n");
        return 1;
    }
    auto machine = lab::LabMachine::open(dir);
    if (!machine) {
        std::fprintf(stderr, "open lab: %s\n", machine.error().text().c_str());
        return 1;
    }
    platform::ScopedPlatform bind(**machine);
    std::printf("case: partition %d MiB moved by %d MiB\n", static_cast<int>(size / MiB),
                static_cast<int>(distance / MiB));

    // [direction][mode]
    std::array<std::array<std::vector<double>, kModes.size()>, 2> seconds;
    std::array<size_t, kModes.size()> records{};
    uint64_t offset = 1 * MiB + distance;
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < 2 * kModes.size(); ++k) {
            const size_t m = (round + k / 2) % kModes.size();
            const bool left = k % 2 == 0;
            const double took = moveOnce(dir, image, kModes[m], left, offset, size, distance, records[m]);
            if (took < 0) return 1;
            seconds[left ? 0 : 1][m].push_back(took);
            offset = left ? offset - distance : offset + distance;
        }
    }
    for (int d = 0; d < 2; ++d) {
        const char* direction = d == 0 ? "left" : "right";
        for (size_t m = 0; m < kModes.size(); ++m) {
            const auto& s = seconds[d][m];
            std::printf("  %-5s %-9s median %7.2f s %8.1f MiB/s   spread %.2f..%.2f s\n", direction, kModes[m].name,
                        median(s), static_cast<double>(size) / MiB / median(s), *std::min_element(s.begin(), s.end()),
                        *std::max_element(s.begin(), s.end()));
        }
        std::printf("  %-5s ordered/unordered %.3f\n", direction, median(seconds[d][0]) / median(seconds[d][1]));
    }
    for (size_t m = 0; m < kModes.size(); ++m)
        std::printf("  %-9s chunk records per move: %zu\n", kModes[m].name, records[m] / (3 * 2));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 0, distance = 0;
    std::string dir = "/tmp/orlix-durability-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = bench::parseBytes(argv[++i]);
        else if (a == "--distance" && i + 1 < argc)
            distance = bench::parseBytes(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: durability_bench [--size BYTES --distance BYTES] [--dir FOLDER]\n");
            return 2;
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> cases = {{2048 * MiB, 1024 * MiB}, {256 * MiB, 1 * MiB}};
    if (size != 0 || distance != 0) {
        if (size == 0 || distance == 0 || size % MiB != 0 || distance % MiB != 0) {
            std::fprintf(stderr, "--size and --distance go together, in whole MiB\n");
            return 2;
        }
        cases = {{size, distance}};
    }
    int failures = 0;
    for (const auto& [s, d] : cases) failures += runCase(dir, s, d);
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
