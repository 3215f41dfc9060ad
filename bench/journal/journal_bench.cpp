// Cost of the operation journal during one large partition move, on a lab.
//
// A move records one checkpoint per 16 MiB chunk and every checkpoint
// rewrites the whole journal (temporary file, flush, backup copy, rename),
// so 100 GiB means 6400 writes carrying up to 6400 checkpoints each. This
// records CHECKPOINTS chunk checkpoints in one move step and reports:
//
// - per write, near 100 checkpoints and at the end: RecordMoveCheckpoint
//   against a bare write + flush + close + rename of the same bytes through
//   the same platform, alternating one of each, as the ratio of medians
//   (goal: at most 1.5);
// - the time of all checkpoint writes against the time the copy itself
//   takes at THROUGHPUT MiB/s (goal: at most 10 %);
// - at the end size, serializing and checksumming one write with the
//   run's cached encoder against the plain record writer.
//
// The journal goes to WINFOLDER on the lab machine: C:\Orlix (default) is a
// volume folder, as beside the result file on the offline Windows partition;
// X:\Orlix is the RAM drive folder, whose paths the lab maps without reading
// a disk's partition table.
//
// With --policy (after --throughput, when given) it measures instead the
// journal of a 1 TiB move as the copy records it now (policyRun below).
//
// usage: journal_bench [--checkpoints N] [--throughput MiB/s] [--samples K] [--folder WINFOLDER] [--dir FOLDER]
// [--keep] [--policy]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_encoder.h"
#include "internal/service/journal/operation_journal_writer.h"

using namespace orlix;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kChunk = 16 * MiB;
std::string journalPath, bareTempPath, barePath;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

models::SystemExpandPlan movePlan(uint64_t bytes) {
    models::SystemExpandPlan p;
    p.DiskID = "{11111111-2222-3333-4444-555555555555}";
    p.DiskPath = R"(\\?\scsi#disk&ven_lab#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})";
    p.DiskSize = 4 * bytes;
    p.DiskSectorSize = 4096;
    p.TargetPartitionNumber = 3;
    p.TargetPartitionGUID = "{aaaaaaaa-0000-4000-8000-000000000003}";
    p.TargetOffset = 200 * MiB;
    p.TargetSize = bytes;
    p.SourceKind = "unallocated";
    p.SourceOffset = 200 * MiB + 2 * bytes;
    p.SourceSize = bytes;
    p.RequestedBytes = p.ActualBytes = bytes / 2;
    models::SystemExpandPlanStep move;
    move.Index = 1;
    move.Type = "move_partition_right";
    move.Description = "Move partition 4 right";
    move.Status = "pending";
    move.TargetKind = "partition";
    move.DiskID = p.DiskID;
    move.DiskPath = p.DiskPath;
    move.DiskSize = p.DiskSize;
    move.DiskSectorSize = 4096;
    move.PartitionNumber = 4;
    move.PartitionGUID = "{bbbbbbbb-0000-4000-8000-000000000004}";
    move.Direction = "right";
    move.MoveOffsetBytes = static_cast<int64_t>(bytes / 2);
    move.ExpectedOriginalOffset = 200 * MiB + bytes;
    move.ExpectedOriginalSize = bytes;
    move.ExpectedFinalOffset = move.ExpectedOriginalOffset + bytes / 2;
    move.ExpectedFinalSize = bytes;
    models::SystemExpandPlanStep extend = move;
    extend.Index = 2;
    extend.Type = "extend_target_partition";
    extend.Description = "Extend C:";
    extend.PartitionNumber = 3;
    extend.PartitionGUID = p.TargetPartitionGUID;
    extend.Direction = {};
    extend.MoveOffsetBytes = 0;
    p.Steps = {move, extend};
    return p;
}

engine::MovePartitionCheckpoint chunk(uint64_t i, uint64_t total) {
    engine::MovePartitionCheckpoint cp;
    cp.Name = "chunk_completed";
    cp.SourceOffset = 200 * MiB + total + (i - 1) * kChunk;
    cp.TargetOffset = cp.SourceOffset + total / 2;
    cp.Bytes = kChunk;
    cp.CopiedBytes = i * kChunk;
    cp.TotalBytes = total;
    cp.Percent = cp.CopiedBytes * 100 / total;
    cp.FinalOffset = 200 * MiB + total + total / 2;
    cp.Direction = "right";
    return cp;
}

// The least a durable replace costs: the same bytes through the same
// platform, written, flushed, closed and renamed over a file.
bool bareWrite(std::string_view bytes) {
    platform::FileSystem& files = platform::platform().files();
    auto f = files.create(bareTempPath, platform::CreateMode::Truncate);
    if (!f) return false;
    const bool written = (*f)->write(std::as_bytes(std::span<const char>(bytes))) && (*f)->flush();
    const bool closed = bool((*f)->close());
    return written && closed && files.renameReplace(bareTempPath, barePath);
}

struct Comparison {
    size_t checkpoints = 0;
    size_t fileBytes = 0;
    double ours = 0, bare = 0;  // medians, seconds
};

void print(const Comparison& c) {
    std::printf(
        "%5zu checkpoints, file %7.2f MiB: journal write %7.2f ms, bare write %7.2f ms, ratio %.2f (goal <= 1.5)\n",
        c.checkpoints, static_cast<double>(c.fileBytes) / MiB, c.ours * 1e3, c.bare * 1e3, c.ours / c.bare);
}

// The journal of one large move as the ordered copy records it now: one
// "chunk_completed" per flush, a flush per distance (overlapping moves) and
// at least every engine::maxUnrecordedCopyBytes, each record written to the
// journal and to the mark on a second volume, the writer merging adjoining
// runs up to that size. Reports the journal's size and the time of all its
// writes against the copy at `throughput` MiB/s (goal: at most 5 %).
int policyRun(const std::string& dir, uint64_t bytes, uint64_t distance, double throughput) {
    std::filesystem::remove_all(dir);
    const char* recipe = R"({ "disks": [ { "size": "96MiB", "partitions": [
        { "type": "efi", "size": "32MiB", "content": "none", "volume": { "fileSystem": "FAT32", "usedBytes": "1MiB" } },
        { "type": "basic", "size": "32MiB", "content": "none",
          "volume": { "letter": "C", "usedBytes": "1MiB", "windows": true } } ] } ] })";
    if (auto made = lab::createLab(recipe, dir); !made) {
        std::fprintf(stderr, "create lab: %s\n", made.error().text().c_str());
        return 1;
    }
    auto machine = lab::LabMachine::open(dir);
    if (!machine) return 1;
    platform::ScopedPlatform bind(**machine);
    auto partitions = engine::QueryPartitionsByDiskNumber(0);
    std::string markRoot;
    if (partitions)
        for (const auto& p : *partitions)
            for (const std::string& path : p.AccessPaths)
                if (path.starts_with("\\\\?\\Volume{") && p.DriveLetter.value_or(0) == 0) markRoot = path;
    if (markRoot.empty()) {
        std::fprintf(stderr, "no volume for the mark\n");
        return 1;
    }
    const models::SystemExpandPlan plan = movePlan(bytes);
    auto writer = service::newOperationJournalWriter(R"(C:\Orlix\operation_journal.json)", plan, "winpe");
    if (!writer) {
        std::fprintf(stderr, "create journal: %s\n", writer.error().text().c_str());
        return 1;
    }
    service::operationJournalWriter& w = **writer;
    w.setMirrorPath(winpath::join({markRoot, "Orlix", "operation_journal.json"}));
    w.setCopies(service::operationJournalCopies::WithMark);
    if (!w.MarkStepRunning(plan.Steps[0])) return 1;

    const bool overlaps = distance < bytes;
    const uint64_t run = overlaps ? std::min(distance, engine::maxUnrecordedCopyBytes) : engine::maxUnrecordedCopyBytes;
    uint64_t writes = 0;
    const double start = now();
    for (uint64_t copied = 0; copied < bytes;) {
        const uint64_t n = std::min(run, bytes - copied);
        engine::MovePartitionCheckpoint cp = chunk(1, bytes);
        cp.SourceOffset = 200 * MiB + bytes + copied;
        cp.TargetOffset = cp.SourceOffset + distance;
        cp.Bytes = n;
        copied += n;
        cp.CopiedBytes = copied;
        cp.Percent = copied * 100 / bytes;
        if (auto recorded = w.RecordMoveCheckpoint(plan.Steps[0], cp); !recorded) {
            std::fprintf(stderr, "record: %s\n", recorded.error().text().c_str());
            return 1;
        }
        ++writes;
    }
    const double took = now() - start;
    const std::string host = (*machine)->hostPath(R"(C:\Orlix\operation_journal.json)").value();
    const double copySeconds = static_cast<double>(bytes) / MiB / throughput;
    std::printf("policy: %.0f GiB moved by %.0f MiB%s: %llu records written (journal and mark), %zu kept; journal "
                "%.2f MiB; writes %.1f s = %.2f %% of the copy at %.0f MiB/s (goal <= 5 %%)\n",
                static_cast<double>(bytes) / (1024 * MiB), static_cast<double>(distance) / MiB,
                overlaps ? "" : " (no overlap)", static_cast<unsigned long long>(writes),
                w.journal().Steps[0].Checkpoints.size(), static_cast<double>(std::filesystem::file_size(host)) / MiB,
                took, 100 * took / copySeconds, throughput);
    writer->reset();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t checkpoints = 6400;
    double throughput = 1500;  // MiB/s of the copy the journal rides along
    size_t samples = 15;
    std::string dir = "/tmp/orlix-journal-bench";
    std::string folder = R"(C:\Orlix)";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--checkpoints" && i + 1 < argc)
            checkpoints = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--throughput" && i + 1 < argc)
            throughput = std::strtod(argv[++i], nullptr);
        else if (a == "--samples" && i + 1 < argc)
            samples = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--keep")
            keep = true;
        else if (a == "--policy") {
            // A 1 TiB move far away, and one by 64 MiB (a record per distance).
            constexpr uint64_t TiB = 1024ull * 1024 * MiB;
            for (uint64_t distance : {2 * TiB, 64 * MiB})
                if (int failed = policyRun(dir, TiB, distance, throughput)) return failed;
            return 0;
        }
        else {
            std::fprintf(
                stderr,
                "usage: journal_bench [--checkpoints N] [--throughput MiB/s] [--samples K] [--folder WINFOLDER] "
                "[--dir FOLDER] [--keep] [--policy]\n");
            return 2;
        }
    }
    samples = std::max<size_t>(samples, 1);
    journalPath = winpath::join({folder, "operation_journal.json"});
    bareTempPath = winpath::join({folder, "bare.tmp"});
    barePath = winpath::join({folder, "bare.json"});
    const char* kJournal = journalPath.c_str();
    checkpoints = std::max<uint64_t>(checkpoints, 100 + samples);
    std::filesystem::remove_all(dir);
    const char* recipe = R"({ "disks": [ { "size": "64MiB", "partitions": [
        { "type": "basic", "size": "32MiB", "content": "none",
          "volume": { "letter": "C", "usedBytes": "1MiB", "windows": true } } ] } ] })";
    if (auto made = lab::createLab(recipe, dir); !made) {
        std::fprintf(stderr, "create lab: %s\n", made.error().text().c_str());
        return 1;
    }
    auto machine = lab::LabMachine::open(dir);
    if (!machine) {
        std::fprintf(stderr, "open lab: %s\n", machine.error().text().c_str());
        return 1;
    }
    platform::ScopedPlatform bind(**machine);
    const std::string host = (*machine)->hostPath(kJournal).value();

    const uint64_t total = checkpoints * kChunk;
    const models::SystemExpandPlan plan = movePlan(total);
    auto writer = service::newOperationJournalWriter(kJournal, plan, "winpe");
    if (!writer) {
        std::fprintf(stderr, "create journal: %s\n", writer.error().text().c_str());
        return 1;
    }
    service::operationJournalWriter& w = **writer;
    if (!w.MarkStepRunning(plan.Steps[0])) return 1;
    std::printf("journal %s (host %s), %llu chunk checkpoints = %.1f GiB moved\n", kJournal, host.c_str(),
                static_cast<unsigned long long>(checkpoints), static_cast<double>(total) / (1024 * MiB));

    // Near 100 checkpoints and at the end, each journal write is paired with
    // a bare write of the bytes the journal holds just then.
    const uint64_t firstSampled = 100 - samples / 2, lastSampled = checkpoints - samples + 1;
    std::vector<Comparison> comparisons;
    std::vector<double> ours, bare;
    double journalTotal = 0;
    for (uint64_t i = 1; i <= checkpoints; ++i) {
        const bool sampled = (i >= firstSampled && i < firstSampled + samples) ||
                             (i >= lastSampled && lastSampled > firstSampled + samples);
        if (sampled) {
            const std::string current =
                std::filesystem::exists(host) ? (*machine)->files().readFile(kJournal).value() : std::string();
            const double start = now();
            if (!bareWrite(current)) {
                std::fprintf(stderr, "bare write failed\n");
                return 1;
            }
            bare.push_back(now() - start);
        }
        const double start = now();
        if (auto recorded = w.RecordMoveCheckpoint(plan.Steps[0], chunk(i, total)); !recorded) {
            std::fprintf(stderr, "checkpoint %llu: %s\n", static_cast<unsigned long long>(i),
                         recorded.error().text().c_str());
            return 1;
        }
        const double took = now() - start;
        journalTotal += took;
        if (sampled) ours.push_back(took);
        if (sampled && (i + 1 == firstSampled + samples || i == checkpoints)) {
            comparisons.push_back(
                {static_cast<size_t>(i), std::filesystem::file_size(host), median(ours), median(bare)});
            print(comparisons.back());
            ours.clear();
            bare.clear();
        }
        if (i % 500 == 0) {
            std::printf("  %llu checkpoints, %.1f s of journal writes so far\n", static_cast<unsigned long long>(i),
                        journalTotal);
            std::fflush(stdout);
        }
    }

    const double copySeconds = static_cast<double>(total) / MiB / throughput;
    std::printf(
        "all %llu checkpoint writes: %.1f s; copy of %.1f GiB at %.0f MiB/s: %.1f s; journal = %.1f %% of the copy "
        "(goal <= 10 %%)\n",
        static_cast<unsigned long long>(checkpoints), journalTotal, static_cast<double>(total) / (1024 * MiB),
        throughput, copySeconds, 100 * journalTotal / copySeconds);

    if (comparisons.size() == 2) {
        // A write's cost grows about linearly with the file, so the mean of
        // the first and last bare write stands for the average one: what the
        // format costs before any work of the journal's own.
        const double floor = static_cast<double>(checkpoints) * (comparisons[0].bare + comparisons[1].bare) / 2;
        std::printf("bare writes of the same files alone: about %.1f s = %.1f %% of the copy\n", floor,
                    100 * floor / copySeconds);
    }

    // What the caching saves on the CPU side at the end size.
    const service::OperationJournal& j = w.journal();
    service::operationJournalEncoder encoder;
    std::string out;
    (void)encoder.checksum(j);  // fills the caches, as the run's encoder is filled
    std::vector<double> cached, plain;
    for (size_t k = 0; k < 5; ++k) {
        double start = now();
        (void)encoder.checksum(j);
        encoder.file(j, out);
        cached.push_back(now() - start);
        start = now();
        (void)service::operationJournalChecksum(j);
        out = toJson(j, JsonStyle::Indented) + "\n";
        plain.push_back(now() - start);
    }
    std::printf("serialize + checksum at %zu checkpoints: cached %.2f ms, plain %.2f ms\n",
                j.Steps[0].Checkpoints.size(), median(cached) * 1e3, median(plain) * 1e3);

    writer->reset();
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
