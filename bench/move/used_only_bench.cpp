// Moving a partition whose NTFS is partly used: our move against the tools
// that move or copy the same partition, all in one run on one image per fill.
//
// Layout per fill level: a lab disk with the far distance free, then the
// partition P (a real NTFS the lab recognises, filled to the level with files
// of many sizes, some fragmented; see ntfs_fill.h), then as much free space
// again for ntfsclone's copy, then the backup table. Every byte between the
// tables is written before anything is timed, so no contender pays for
// allocating holes the others then find allocated.
//
// Contenders, each timed from start to durable (the image fsynced):
// - ours: the engine's move (movePartitionRequestForLivePartition +
//   MovePartition) asked for a used-only copy, then an fsync of the image,
//   which the lab's flush does not do on the host (a real disk's flush waits
//   for the media);
// - full: today's whole copy, the same engine entry asked to copy every
//   byte (the request's Extent), then
//   the same fsync. Ours is measured against it for "no slower than the full
//   copy";
// - sfdisk --move-data, moving the partition;
// - dd conv=fsync copying the partition's bytes forwards (the table then
//   moved by sfdisk without timing). On a right move shorter than the
//   partition that garbles the copy: the partition's bytes are first kept in
//   ntfsclone's place and afterwards put where dd should have put them, both
//   untimed (dd then reads a source the keeping just read: if anything, that
//   favours dd);
// - ntfsclone --overwrite copying the volume's used clusters to the free
//   space after P (loop devices at both offsets, attached and detached
//   outside the timing), then an fsync of the target device.
// Each distance runs three rounds; in each, the four movers move P left and
// right once each (P goes back and forth) in an order that turns from round
// to round, and ntfsclone runs twice at turning places, once with P at each
// end. Dirty pages are flushed before each timed step. After every move,
// `ntfsresize --check` and a turning sample of files read back by ntfscat
// prove the volume whole (outside the timing): a move that garbled it would
// also leave the next contender a different job.
//
// Reported per fill, distance and direction: one line
// "used-only <case>: ours/sfdisk R ours/(dd+fsync) R ours/ntfsclone R"
// (R above 1: ours is faster), the medians of three with their spread, ours
// against the full copy, the bytes each copied as its "copy_started" record
// says, and the goals met or missed.
//
// usage: used_only_bench [--size BYTES] [--used PERCENT]... [--distance BYTES]... [--chunk BYTES]
//                        [--dir FOLDER] [--keep]
// Defaults: 4 GiB at 25 % and 90 % used, moved by 64 MiB and by the size plus 64 MiB.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/move/bench_image.h"
#include "bench/move/loop_device.h"
#include "bench/move/ntfs_fill.h"
#include "bench/move/peer_tools.h"
#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_request.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"

using namespace orlix;
using namespace orlix::bench;

namespace {

constexpr const char* kGuid = "{be0c0000-0000-4000-8000-00000000000c}";
constexpr size_t kFilesPerCheck = 8;

enum Contender { Ours, Full, Sfdisk, DdFsync, Clone, Contenders };
constexpr int kMovers = 4;  // the contenders before Clone move P
constexpr std::array<const char*, Contenders> kNames = {"ours", "full copy", "sfdisk", "dd+fsync", "ntfsclone"};

struct Settings {
    uint64_t size = 4096 * MiB;
    std::vector<unsigned> used;
    std::vector<uint64_t> distances;
    uint64_t chunk = 0;  // the mover's default
    std::string dir = "/tmp/orlix-used-only-bench";
    bool keep = false;
};

Status fsyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return fail(errorf("open %s: %s", path, std::strerror(errno)));
    const int rc = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (rc != 0) return fail(errorf("fsync %s: %s", path, std::strerror(code)));
    return ok();
}

enum class CopyWanted { UsedOnly, Whole };

engine::MoveCopyExtent extentOf(CopyWanted wanted) {
    return wanted == CopyWanted::UsedOnly ? engine::MoveCopyExtent::UsedOnly : engine::MoveCopyExtent::Whole;
}

std::string loadText() {
    std::string text;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

enum class LoadVerdict { Judge, Show };

// Says how loaded the machine is; figures from a busy machine are rough.
// Once the bench runs, its own I/O counts in the load too, so only the
// first reading is judged.
void noteLoad(const char* when, LoadVerdict verdict) {
    const std::string load = loadText();
    const double oneMinute = std::atof(load.c_str());
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const bool busy = verdict == LoadVerdict::Judge && oneMinute >= 0.5;
    std::printf("machine load %s: %s (%ld cores)%s\n", when, load.c_str(), cores,
                busy ? ": BUSY before the bench began, the figures are rough" : "");
}

// What one direction of one distance measured.
struct DirectionFigures {
    std::array<Runs, Contenders> runs;
    Runs oursBeforeFsync;                 // ours up to MovePartition's return
    std::array<uint64_t, 2> copied = {};  // TotalBytes of the last "copy_started" of ours, of the full copy
    std::string oursMessage;
};

class UsedOnlyBench {
public:
    UsedOnlyBench(std::string dir, std::string image, uint64_t size, uint64_t cloneOffset, uint64_t chunk,
                  const FilledVolume& volume)
        : dir_(std::move(dir)),
          image_(std::move(image)),
          size_(size),
          cloneOffset_(cloneOffset),
          chunk_(chunk),
          volume_(volume) {}

    // One timed step of `who` with P at `offset`: a move by `distance` to
    // `side`, or ntfsclone's copy. The seconds, or an error.
    Result<double> step(Contender who, MoveSide side, uint64_t offset, uint64_t distance, DirectionFigures& figures) {
        const uint64_t target = side == MoveSide::Left ? offset - distance : offset + distance;
        // dd garbles a right move shorter than the partition; what P holds
        // is kept in the clone's place and put where dd should have put it,
        // untimed, so the volume stays whole for the others.
        const bool ddGarbles = who == DdFsync && side == MoveSide::Right && distance < size_;
        if (ddGarbles && runCommand(ddCommand(image_, offset, cloneOffset_, size_, DdSync::None)) != 0)
            return fail(errorf("cannot keep the partition's bytes before dd's move"));
        ::sync();
        switch (who) {
            case Ours: {
                const double took = TRY(moveThroughEngine(side, distance, CopyWanted::UsedOnly, figures));
                TRY(checkVolume(target));
                return took;
            }
            case Full: {
                const double took = TRY(moveThroughEngine(side, distance, CopyWanted::Whole, figures));
                TRY(checkVolume(target));
                return took;
            }
            case Sfdisk: {
                const ToolRun run = TRY(sfdiskMove(dir_, image_, side, distance));
                TRY(checkVolume(target));
                return run.seconds;
            }
            case DdFsync: {
                const ToolRun run = TRY(ddCopy(dir_, image_, offset, target, size_));
                if (ddGarbles && runCommand(ddCommand(image_, cloneOffset_, target, size_, DdSync::None)) != 0)
                    return fail(errorf("cannot put back the partition's bytes after dd's move"));
                TRY(sfdiskMoveTable(image_, side, distance));
                TRY(checkVolume(target));
                return run.seconds;
            }
            case Clone:
            case Contenders:
                break;
        }
        return clone(offset);
    }

private:
    // A move through the engine's entry, asking for a used-only or a whole
    // copy, then an fsync of the image.
    Result<double> moveThroughEngine(MoveSide side, uint64_t distance, CopyWanted wanted, DirectionFigures& figures) {
        auto request = TRY(engine::movePartitionRequestForLivePartition(kGuid, sideName(side), distance));
        request.Extent = extentOf(wanted);
        request.Progress = [](uint64_t) {};
        request.ChunkSizeBytes = chunk_;
        request.Checkpoint = [&](const engine::MovePartitionCheckpoint& cp) -> Status {
            if (cp.Name == "copy_started") {
                figures.copied[wanted == CopyWanted::UsedOnly ? 0 : 1] = cp.TotalBytes;
                if (wanted == CopyWanted::UsedOnly) figures.oursMessage = cp.Message;
            }
            return ok();
        };
        const double start = now();
        TRY(engine::MovePartition(request));
        if (wanted == CopyWanted::UsedOnly) figures.oursBeforeFsync.seconds.push_back(now() - start);
        TRY(fsyncFile(image_));
        return now() - start;
    }

    Result<double> clone(uint64_t offset) {
        LoopDevice source = TRY(LoopDevice::attach(image_, offset, size_, LoopAccess::ReadOnly));
        LoopDevice target = TRY(LoopDevice::attach(image_, cloneOffset_, size_, LoopAccess::ReadWrite));
        const double start = now();
        TRY(timeTool(dir_, format("ntfsclone -q --overwrite %s %s", target.path(), source.path())));
        TRY(fsyncFile(target.path()));
        const double took = now() - start;
        if (!clonesChecked_) {
            // Once: the copy it made is a whole file system.
            if (runCommand(format("ntfsresize --check --no-progress-bar %s >/dev/null 2>&1", target.path())) != 0)
                return fail(errorf("ntfsclone's copy does not pass ntfsresize --check"));
            clonesChecked_ = true;
        }
        return took;
    }

    Status checkVolume(uint64_t offset) {
        if (auto checked = checkNtfsVolume(image_, offset, size_, volume_.files, kFilesPerCheck, checks_++); !checked)
            return fail(errorf("after the move to %d: %w", offset, checked.error()));
        return ok();
    }

    std::string dir_, image_;
    uint64_t size_, cloneOffset_, chunk_;
    const FilledVolume& volume_;
    size_t checks_ = 0;
    bool clonesChecked_ = false;
};

double ratio(double theirs, double ours) { return ours > 0 ? theirs / ours : 0; }

const char* goal(bool met) { return met ? "met" : "MISSED"; }

void report(unsigned used, uint64_t size, uint64_t distance, const std::array<DirectionFigures, 2>& figures) {
    for (int d = 0; d < 2; ++d) {
        const auto& f = figures[d];
        const char* side = d == 0 ? "left" : "right";
        const double ours = f.runs[Ours].median();
        const double vsSfdisk = ratio(f.runs[Sfdisk].median(), ours);
        const double vsDd = ratio(f.runs[DdFsync].median(), ours);
        const double vsClone = ratio(f.runs[Clone].median(), ours);
        const double vsFull = ratio(f.runs[Full].median(), ours);
        const std::string name = format("%d%% %dMiB %s by %dMiB", used, size / MiB, side, distance / MiB);
        std::printf("used-only %s: ours/sfdisk %.2f ours/(dd+fsync) %.2f ours/ntfsclone %.2f\n", name.c_str(),
                    vsSfdisk, vsDd, vsClone);
        for (int c = 0; c < Contenders; ++c)
            std::printf("  %-9s median %7.2f s   spread %.2f..%.2f s   (%zu runs)\n", kNames[c], f.runs[c].median(),
                        f.runs[c].low(), f.runs[c].high(), f.runs[c].seconds.size());
        std::printf("  ours before the image's fsync: median %.2f s\n", f.oursBeforeFsync.median());
        std::printf("  ours/full copy %.2f; ours copied %.1f MiB, the full copy %.1f MiB, of %.1f MiB (ours' copy_started: %s)\n",
                    vsFull, static_cast<double>(f.copied[0]) / MiB, static_cast<double>(f.copied[1]) / MiB,
                    static_cast<double>(size) / MiB, f.oursMessage.empty() ? "no message" : f.oursMessage.c_str());
        std::printf("  goals: within 1.25x of ntfsclone %s; no slower than the full copy %s", goal(vsClone >= 0.8),
                    goal(vsFull >= 1.0));
        if (used <= 25) std::printf("; 3x sfdisk %s, 3x dd+fsync %s", goal(vsSfdisk >= 3), goal(vsDd >= 3));
        std::printf("\n");
    }
}

// Three rounds of one distance with P starting at its high place.
Status runDistance(UsedOnlyBench& bench, unsigned used, uint64_t size, uint64_t high, uint64_t distance) {
    std::array<DirectionFigures, 2> figures;
    for (int round = 0; round < 3; ++round) {
        uint64_t offset = high;
        // Each mover once each way: the second half of the round starts one
        // place further on, so a mover's two turns fall on both directions.
        for (int k = 0; k < 2 * kMovers; ++k) {
            const MoveSide side = k % 2 == 0 ? MoveSide::Left : MoveSide::Right;
            if (k == (2 * round) % (2 * kMovers) || k == (2 * round + 5) % (2 * kMovers)) {
                const double took = TRY(bench.step(Clone, side, offset, distance, figures[0]));
                figures[0].runs[Clone].seconds.push_back(took);
                figures[1].runs[Clone].seconds.push_back(took);
            }
            const auto who = static_cast<Contender>(k < kMovers ? (round + k) % kMovers : (round + k + 1) % kMovers);
            auto& f = figures[side == MoveSide::Left ? 0 : 1];
            const double took = TRY(bench.step(who, side, offset, distance, f));
            f.runs[who].seconds.push_back(took);
            offset = side == MoveSide::Left ? offset - distance : offset + distance;
        }
    }
    report(used, size, distance, figures);
    return ok();
}

// Free bytes where the lab goes; a case that would fill the host disk is refused.
uint64_t freeBytes(const std::string& dir) {
    std::filesystem::create_directories(dir);
    struct statvfs s{};
    return ::statvfs(dir.c_str(), &s) == 0 ? s.f_bavail * s.f_frsize : 0;
}

// One fill level: a fresh lab, filled, then every distance.
Status runFill(const Settings& settings, unsigned used) {
    const uint64_t size = settings.size;
    const uint64_t far = *std::max_element(settings.distances.begin(), settings.distances.end());
    const uint64_t high = 1 * MiB + far, cloneOffset = high + size;
    const uint64_t imageBytes = cloneOffset + size + 2 * MiB;
    if (const uint64_t room = freeBytes(settings.dir); room < imageBytes + 1024 * MiB)
        return fail(errorf("the image needs %d MiB and 1 GiB to spare, %d MiB are free under %s", imageBytes / MiB,
                           room / MiB, settings.dir));
    if (!makeMoveLab(settings.dir, size, far, kGuid, MoveLabContent::Ntfs, size))
        return fail(errorf("cannot make the lab"));
    const std::string image = settings.dir + "/disks/disk0.img";
    // The free space before and after P; P's own free space holds the files
    // the fill deletes.
    if (!fillRange(image, 1 * MiB, far) || !fillRange(image, cloneOffset, size))
        return fail(errorf("cannot fill the image's free space"));
    const double fillStart = now();
    const FilledVolume volume = TRY(fillNtfsVolume(image, high, size, used, settings.dir + "/mnt"));
    size_t intoHoles = 0;
    for (const VolumeFile& f : volume.files) intoHoles += f.writtenIntoHoles ? 1 : 0;
    std::printf("fill %u%%: %zu files (%zu written into holes), %.1f of %.1f MiB used, in %.0f s\n", used,
                volume.files.size(), intoHoles, static_cast<double>(volume.usedBytes) / MiB,
                static_cast<double>(volume.totalBytes) / MiB, now() - fillStart);
    TRY(checkNtfsVolume(image, high, size, volume.files, volume.files.size(), 0));

    auto machine = TRY(lab::LabMachine::open(settings.dir));
    platform::ScopedPlatform bind(*machine);
    UsedOnlyBench bench(settings.dir, image, size, cloneOffset, settings.chunk, volume);
    for (uint64_t distance : settings.distances) {
        noteLoad("before the case", LoadVerdict::Show);
        TRY(runDistance(bench, used, size, high, distance));
    }
    return ok();
}

bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--size" && value)
            s.size = parseBytes(argv[++i]);
        else if (a == "--used" && value)
            s.used.push_back(static_cast<unsigned>(std::atoi(argv[++i])));
        else if (a == "--distance" && value)
            s.distances.push_back(parseBytes(argv[++i]));
        else if (a == "--chunk" && value)
            s.chunk = parseBytes(argv[++i]);
        else if (a == "--dir" && value)
            s.dir = argv[++i];
        else if (a == "--keep")
            s.keep = true;
        else
            return false;
    }
    if (s.used.empty()) s.used = {25, 90};
    if (s.distances.empty()) s.distances = {64 * MiB, s.size + 64 * MiB};
    if (s.size < 64 * MiB || s.size % MiB != 0) {
        std::fprintf(stderr, "--size must be whole MiB, at least 64 MiB\n");
        return false;
    }
    for (uint64_t d : s.distances)
        if (d == 0 || d % MiB != 0) {
            std::fprintf(stderr, "--distance must be whole MiB\n");
            return false;
        }
    for (unsigned u : s.used)
        if (u < 5 || u > 95) {
            std::fprintf(stderr, "--used must be a percentage from 5 to 95\n");
            return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: used_only_bench [--size BYTES] [--used PERCENT]... [--distance BYTES]... [--chunk BYTES] "
                     "[--dir FOLDER] [--keep]\n");
        return 2;
    }
    noteLoad("at the start", LoadVerdict::Judge);
    int failures = 0;
    for (unsigned used : settings.used) {
        if (auto done = runFill(settings, used); !done) {
            std::fprintf(stderr, "used-only %u%%: %s\n", used, done.error().text().c_str());
            ++failures;
        }
    }
    noteLoad("at the end", LoadVerdict::Show);
    std::error_code ignored;
    if (!settings.keep) std::filesystem::remove_all(settings.dir, ignored);
    return failures == 0 ? 0 : 1;
}
