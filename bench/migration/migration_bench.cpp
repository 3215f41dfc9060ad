// File migration throughput on a lab, against cp -a copying the same tree,
// in one run.
//
// The source volume D: holds FILES files (default 2,000) spread over 40
// folders, sized from 4 KiB to 8 MiB (about 1 GiB in all), filled with
// pseudo-random bytes. Timed, each after a sync: our MigratePartitionFiles
// into C: without and with SHA-256 verification, cp -a of the same folder,
// and cp -a followed by sync. Our copy flushes every file as Windows would;
// the lab hands a flush to its power-loss model, not to the host's disk, so
// ours is also timed up to the end of a sync, to compare with cp -a + sync.
// Peak memory is this process's maxrss; cp runs as a child and is not counted.
//
// usage: migration_bench [--files N] [--scale F] [--dir FOLDER] [--keep]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--scale" && i + 1 < argc)
            scale = std::strtod(argv[++i], nullptr);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: migration_bench [--files N] [--scale F] [--dir FOLDER] [--keep]\n");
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
    std::printf("%zu files, %.1f MiB in %s\n", files, static_cast<double>(total) / MiB, source.c_str());

    int failures = 0;
    double ours[2] = {0, 0}, oursSynced[2] = {0, 0};
    {
        auto machine = lab::LabMachine::open(dir);
        if (!machine) {
            std::fprintf(stderr, "open lab: %s\n", machine.error().text().c_str());
            return 1;
        }
        platform::ScopedPlatform bind(**machine);
        for (int verify = 0; verify < 2; ++verify) {
            engine::FileMigrationRequest req;
            req.SourceRootPath = "D:\\";
            req.TargetDriveLetter = "C";
            req.TargetParentDir = "LocalDisk";
            req.TargetDirName = verify ? "hashed" : "plain";
            req.VerifyHash = verify == 1;
            ::sync();
            const double start = now();
            auto out = engine::MigratePartitionFiles(req);
            ours[verify] = now() - start;
            ::sync();
            oursSynced[verify] = now() - start;
            if (out.error) {
                std::fprintf(stderr, "migration: %s\n", out.error->text().c_str());
                return 1;
            }
            if (out.result->CopiedBytes != total || out.result->VerifiedFiles != files) {
                std::fprintf(stderr, "migration copied %llu bytes, verified %llu files\n",
                             static_cast<unsigned long long>(out.result->CopiedBytes),
                             static_cast<unsigned long long>(out.result->VerifiedFiles));
                ++failures;
            }
        }
    }

    ::sync();
    double start = now();
    failures += run(format("cp -a '%s' '%s/cp-plain'", source, dir)) != 0;
    const double cp = now() - start;
    ::sync();
    start = now();
    failures += run(format("cp -a '%s' '%s/cp-synced' && sync", source, dir)) != 0;
    const double cpSync = now() - start;

    auto rate = [&](double s) { return static_cast<double>(total) / MiB / s; };
    std::printf("ours, no hash          %7.1f MiB/s (%.2f s)\n", rate(ours[0]), ours[0]);
    std::printf("ours, no hash + sync   %7.1f MiB/s (%.2f s)\n", rate(oursSynced[0]), oursSynced[0]);
    std::printf("ours, sha-256          %7.1f MiB/s (%.2f s)\n", rate(ours[1]), ours[1]);
    std::printf("ours, sha-256 + sync   %7.1f MiB/s (%.2f s)\n", rate(oursSynced[1]), oursSynced[1]);
    std::printf("cp -a                  %7.1f MiB/s (%.2f s)\n", rate(cp), cp);
    std::printf("cp -a + sync           %7.1f MiB/s (%.2f s)\n", rate(cpSync), cpSync);
    std::printf("no hash: %.2fx cp -a, %.2fx cp -a+sync (both synced)   sha-256: %.2fx cp -a, %.2fx cp -a+sync\n",
                cp / ours[0], cpSync / oursSynced[0], cp / ours[1], cpSync / oursSynced[1]);
    // What a plain copy of the same bytes does not pay: the lab's path
    // mapping, events and bookkeeping, and the engine's own (scan, records).
    std::printf("beyond cp -a: %.2f s of %.2f s (%.0f%%)\n", ours[0] - cp, ours[0], 100.0 * (ours[0] - cp) / ours[0]);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (maxrss) %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    if (!keep) std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
