// File migration throughput on a lab, against cp -a copying the same tree,
// in one run.
//
// The source volume D: holds FILES files (default 2,000) spread over 40
// folders, sized from 4 KiB to 8 MiB (about 1 GiB in all), filled with
// pseudo-random bytes. Timed, each after a sync: our MigratePartitionFiles
// into C: without and with SHA-256 verification, cp -a of the same folder,
// and cp -a followed by sync. Our copy flushes the target volume as Windows
// would; the lab hands a flush to its power-loss model, not to the host's
// disk, so ours is also timed up to the end of a sync, to compare with
// cp -a + sync. Each phase also reports the processor time it used (ours:
// this process; cp: its children), which tells work from waiting for the
// host's disk on a busy machine.
//
// With --runs N every phase runs N times (the copies of a run are removed
// before the next) and the medians are reported. --ours-only runs only our
// copy without hashing, for a profiler (perf record -g) to look at.
// Peak memory is this process's maxrss; cp runs as a child and is not counted.
//
// usage: migration_bench [--files N] [--scale F] [--dir FOLDER] [--runs N] [--ours-only] [--keep]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/file_migration.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"

using namespace orlix;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Processor seconds (user + system) of this process or of its waited-for children.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One timed phase: wall seconds, wall seconds up to the end of a sync, and
// processor seconds, one value per run.
struct Phase {
    std::vector<double> wall, synced, cpu;
};

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    return status;
}

struct Rng {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

// Half the files small (4-64 KiB), 44% medium (64 KiB-1 MiB), 6% large
// (1-8 MiB): about 1 GiB for 2,000 files.
uint64_t sizeOf(Rng& rng, size_t i, size_t files) {
    const size_t slot = i * 50 / files;
    if (slot < 25) return rng.between(4, 64) * KiB;
    if (slot < 47) return rng.between(64 * KiB, MiB);
    return rng.between(MiB, 8 * MiB);
}

bool writeTree(const std::string& root, size_t files, double scale, uint64_t& total) {
    Rng rng;
    std::vector<uint64_t> buffer(MiB / 8);
    for (size_t i = 0; i < files; ++i) {
        const std::string folder = format("%s/group %02d/part %d", root, i % 40, i % 3);
        std::filesystem::create_directories(folder);
        const uint64_t size = static_cast<uint64_t>(static_cast<double>(sizeOf(rng, i, files)) * scale);
        const std::string path = format("%s/file %05d.bin", folder, i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        for (uint64_t done = 0; done < size;) {
            for (uint64_t& w : buffer) w = rng.next();
            const uint64_t n = std::min<uint64_t>(MiB, size - done);
            if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
                ::close(fd);
                return false;
            }
            done += n;
        }
        ::close(fd);
        total += size;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    size_t files = 2000;
    double scale = 1.0;
    std::string dir = "/tmp/orlix-migration-bench";
    bool keep = false, oursOnly = false;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--scale" && i + 1 < argc)
            scale = std::strtod(argv[++i], nullptr);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--ours-only")
            oursOnly = true;
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: migration_bench [--files N] [--scale F] [--dir FOLDER] [--runs N] [--ours-only] "
                         "[--keep]\n");
            return 2;
        }
    }
    std::filesystem::remove_all(dir);
    const std::string recipe = R"({ "disks": [ { "size": "8GiB", "partitions": [
        { "type": "basic", "size": "5GiB", "content": "none",
          "volume": { "letter": "C", "usedBytes": "1MiB", "windows": true } },
        { "type": "basic", "size": "2GiB", "content": "none", "volume": { "letter": "D", "usedBytes": "1MiB" } } ] } ] })";
    if (auto made = lab::createLab(recipe, dir); !made) {
        std::fprintf(stderr, "create lab: %s\n", made.error().text().c_str());
        return 1;
    }
    const std::string source = dir + "/volumes/D";
    uint64_t total = 0;
    if (!writeTree(source, files, scale, total)) {
        std::fprintf(stderr, "writing the source tree failed\n");
        return 1;
    }
    std::printf("%zu files, %.1f MiB in %s, %d run(s)\n", files, static_cast<double>(total) / MiB, source.c_str(),
                runs);
    // The lab's own records as they are before the first run: every run
    // starts from them, not from the records of the copies removed since.
    const std::vector<std::string> records = {"attributes.json", "attributes.log", "events.log"};
    for (const std::string& name : records)
        if (std::error_code ec; std::filesystem::exists(dir + "/" + name, ec))
            std::filesystem::copy_file(dir + "/" + name, dir + "/" + name + ".start", ec);

    int failures = 0;
    Phase ours[2], cp, cpSync;
    for (int r = 0; r < runs; ++r) {
        auto runOurs = [&]() -> bool {
            // A machine per run: it counts the target volume's used bytes
            // when it first needs them, after the last run's copies are gone.
            auto machine = lab::LabMachine::open(dir);
            if (!machine) {
                std::fprintf(stderr, "open lab: %s\n", machine.error().text().c_str());
                return false;
            }
            platform::ScopedPlatform bind(**machine);
            for (int verify = 0; verify < (oursOnly ? 1 : 2); ++verify) {
                engine::FileMigrationRequest req;
                req.SourceRootPath = "D:\\";
                req.TargetDriveLetter = "C";
                req.TargetParentDir = "LocalDisk";
                req.TargetDirName = format("%s %d", verify ? "hashed" : "plain", r);
                req.VerifyHash = verify == 1;
                ::sync();
                const double cpu = cpuSeconds(RUSAGE_SELF);
                const double start = now();
                auto out = engine::MigratePartitionFiles(req);
                ours[verify].wall.push_back(now() - start);
                ours[verify].cpu.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
                ::sync();
                ours[verify].synced.push_back(now() - start);
                if (out.error) {
                    std::fprintf(stderr, "migration: %s\n", out.error->text().c_str());
                    return false;
                }
                if (out.result->CopiedBytes != total || out.result->VerifiedFiles != files) {
                    std::fprintf(stderr, "migration copied %llu bytes, verified %llu files\n",
                                 static_cast<unsigned long long>(out.result->CopiedBytes),
                                 static_cast<unsigned long long>(out.result->VerifiedFiles));
                    ++failures;
                }
            }
            return true;
        };
        auto runCp = [&] {
            auto timeCp = [&](Phase& phase, const char* name, bool sync) {
                ::sync();
                const double cpu = cpuSeconds(RUSAGE_CHILDREN);
                const double start = now();
                failures += run(format("cp -a '%s' '%s/%s %d'%s", source, dir, name, r, sync ? " && sync" : "")) != 0;
                phase.wall.push_back(now() - start);
                phase.cpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
                phase.synced.push_back(phase.wall.back());
            };
            timeCp(cp, "cp-plain", false);
            timeCp(cpSync, "cp-synced", true);
        };
        // Every other run starts with cp, so that neither side always
        // follows the other's copies in the host's caches.
        if (oursOnly) {
            if (!runOurs()) return 1;
        } else if (r % 2 == 0) {
            if (!runOurs()) return 1;
            runCp();
        } else {
            runCp();
            if (!runOurs()) return 1;
        }
        // The next run starts from the same state: only the source on the disk.
        if (r + 1 < runs) {
            std::error_code ec;
            for (const char* name : {"cp-plain", "cp-synced"})
                std::filesystem::remove_all(format("%s/%s %d", dir, name, r), ec);
            std::filesystem::remove_all(dir + "/volumes/C/LocalDisk", ec);
            for (const std::string& name : records) {
                const std::string path = dir + "/" + name;
                std::filesystem::remove(path, ec);
                if (std::filesystem::exists(path + ".start", ec))
                    std::filesystem::copy_file(path + ".start", path, ec);
            }
            ::sync();
        }
    }

    auto rate = [&](double s) { return static_cast<double>(total) / MiB / s; };
    auto line = [&](const char* name, double wall, double cpu) {
        std::printf("%-22s %7.1f MiB/s (%.2f s, processor %.2f s)\n", name, rate(wall), wall, cpu);
    };
    const double plain = median(ours[0].wall), plainSynced = median(ours[0].synced);
    line("ours, no hash", plain, median(ours[0].cpu));
    line("ours, no hash + sync", plainSynced, median(ours[0].cpu));
    if (!oursOnly) {
        const double hashed = median(ours[1].wall), hashedSynced = median(ours[1].synced);
        line("ours, sha-256", hashed, median(ours[1].cpu));
        line("ours, sha-256 + sync", hashedSynced, median(ours[1].cpu));
        const double cpPlain = median(cp.wall), cpSynced = median(cpSync.wall);
        line("cp -a", cpPlain, median(cp.cpu));
        line("cp -a + sync", cpSynced, median(cpSync.cpu));
        std::printf("no hash: %.2fx cp -a, %.2fx cp -a+sync (both synced)   sha-256: %.2fx cp -a, %.2fx cp -a+sync\n",
                    cpPlain / plain, cpSynced / plainSynced, cpPlain / hashed, cpSynced / hashedSynced);
        for (int r = 0; r < runs; ++r)
            std::printf("run %d, %s first: ours %.2f s (+ sync %.2f), sha-256 %.2f s, cp -a %.2f s, cp -a + sync %.2f s: "
                        "%.2fx cp -a + sync\n",
                        r, r % 2 == 0 ? "ours" : "cp", ours[0].wall[r], ours[0].synced[r], ours[1].wall[r], cp.wall[r],
                        cpSync.wall[r], cpSync.wall[r] / ours[0].synced[r]);
        // What a plain copy of the same bytes does not pay: the lab's path
        // mapping, events and bookkeeping, and the engine's own (scan, records).
        std::printf("beyond cp -a: %.2f s of %.2f s (%.0f%%)\n", plain - cpPlain, plain, 100.0 * (plain - cpPlain) / plain);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (maxrss) %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    if (!keep) std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
