// Partition move throughput on a lab disk, against dd copying the same bytes
// and sfdisk --move-data moving the same partition, in one run on one image.
//
// Layout: one basic data partition P of SIZE bytes with 2×DISTANCE free on
// each side. Per direction: our MovePartition by DISTANCE, dd over the same
// source and target ranges (bs=16M conv=notrunc, and once more with fsync
// since our move flushes the disk at its GPT commit), then sfdisk moving P
// by DISTANCE in the same direction. Dirty pages are flushed before each
// timed step. Peak memory is this process's maxrss (the tools run as
// children and are not counted).
//
// usage: move_bench [--size BYTES] [--distance BYTES] [--chunk BYTES] [--dir FOLDER] [--keep]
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
#include "internal/base/sha256.h"
#include "internal/engine/v1/move_partition_request.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"

using namespace orlix;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr const char* kGuid = "{be0c0000-0000-4000-8000-00000000000a}";

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

uint64_t parseBytes(const char* text) {
    char* end = nullptr;
    uint64_t v = std::strtoull(text, &end, 10);
    std::string unit(end);
    if (unit == "K" || unit == "KiB")
        v <<= 10;
    else if (unit == "M" || unit == "MiB")
        v <<= 20;
    else if (unit == "G" || unit == "GiB")
        v <<= 30;
    return v;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    return status;
}

// Fills a range of the image with pseudo-random bytes through a small buffer,
// so that the copy moves real data and this process's peak memory is the move's.
bool fillRange(const std::string& image, uint64_t offset, uint64_t size) {
    const int fd = ::open(image.c_str(), O_WRONLY);
    if (fd < 0) return false;
    std::vector<uint64_t> buffer(MiB / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < size; done += MiB) {
        for (uint64_t& w : buffer) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (::pwrite(fd, buffer.data(), MiB, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(MiB)) {
            ::close(fd);
            return false;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

std::string hashRange(const std::string& image, uint64_t offset, uint64_t size) {
    const int fd = ::open(image.c_str(), O_RDONLY);
    Sha256 hasher = Sha256::create().value();
    std::vector<char> buffer(MiB);
    for (uint64_t done = 0; done < size; done += MiB) {
        if (::pread(fd, buffer.data(), MiB, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(MiB)) break;
        hasher.update(buffer.data(), MiB);
    }
    ::close(fd);
    auto digest = hasher.finish().value();
    return hexLower(digest);
}

struct Figures {
    double ours = 0, dd = 0, ddSync = 0, sfdisk = 0;  // seconds
};

void report(const char* direction, uint64_t size, const Figures& f) {
    auto rate = [&](double s) { return static_cast<double>(size) / MiB / s; };
    std::printf("%-5s  ours %8.1f MiB/s (%.2f s)   dd %8.1f MiB/s   dd+fsync %8.1f MiB/s   sfdisk %8.1f MiB/s\n",
                direction, rate(f.ours), f.ours, rate(f.dd), rate(f.ddSync), rate(f.sfdisk));
    std::printf("%-5s  ours/dd %.2f   ours/(dd+fsync) %.2f   ours/sfdisk %.2f\n", direction, f.dd / f.ours,
                f.ddSync / f.ours, f.sfdisk / f.ours);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 2048 * MiB;
    uint64_t distance = 64 * MiB;
    std::string dir = "/tmp/orlix-move-bench";
    uint64_t chunk = 0;  // the mover's default, 16 MiB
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
            std::fprintf(
                stderr,
                "usage: move_bench [--size BYTES] [--distance BYTES] [--chunk BYTES] [--dir FOLDER] [--keep]\n");
            return 2;
        }
    }
    std::filesystem::remove_all(dir);
    const uint64_t diskSize = 1 * MiB + 4 * distance + size + 2 * MiB;
    const std::string recipe = format(R"({ "disks": [ { "size": %d, "partitions": [
        { "type": "basic", "gapBefore": %d, "size": %d, "guid": "%s", "content": "none",
          "volume": { "letter": "P", "fileSystem": "NTFS", "usedBytes": "1MiB" } } ] } ] })",
                                      diskSize, 2 * distance, size, kGuid);
    if (auto made = lab::createLab(recipe, dir); !made) {
        std::fprintf(stderr, "create lab: %s\n", made.error().text().c_str());
        return 1;
    }
    const std::string image = dir + "/disks/disk0.img";
    uint64_t offset = 1 * MiB + 2 * distance;
    std::printf("partition %d MiB at %d MiB, moves of %d MiB, image %s\n", static_cast<int>(size / MiB),
                static_cast<int>(offset / MiB), static_cast<int>(distance / MiB), image.c_str());
    if (!fillRange(image, offset, size)) {
        std::fprintf(stderr, "fill partition failed\n");
        return 1;
    }

    int failures = 0;
    {
        auto machine = lab::LabMachine::open(dir);
        if (!machine) {
            std::fprintf(stderr, "open lab: %s\n", machine.error().text().c_str());
            return 1;
        }
        platform::ScopedPlatform bind(**machine);

        for (const char* direction : {"left", "right"}) {
            const bool left = std::string(direction) == "left";
            const uint64_t target = left ? offset - distance : offset + distance;
            Figures f;

            // dd below garbles the data of an overlapping move, so each of our
            // moves is checked against what the partition held just before it.
            const std::string contentHash = hashRange(image, offset, size);
            ::sync();
            auto request = engine::movePartitionRequestForLivePartition(kGuid, direction, distance);
            if (!request) {
                std::fprintf(stderr, "request: %s\n", request.error().text().c_str());
                return 1;
            }
            request->Progress = [](uint64_t) {};
            request->ChunkSizeBytes = chunk;
            // Where the time goes: checks, the copy itself, the GPT commit
            // (whose first flush writes the copied data out), verification.
            std::vector<std::pair<std::string, double>> marks;
            request->Checkpoint = [&](const engine::MovePartitionCheckpoint& cp) -> Status {
                if (cp.Name != "chunk_completed") marks.emplace_back(cp.Name, now());
                return ok();
            };
            const double moveStart = now();
            auto moved = engine::MovePartition(*request);
            f.ours = now() - moveStart;
            double start = 0;
            if (!moved) {
                std::fprintf(stderr, "move %s: %s\n", direction, moved.error().text().c_str());
                return 1;
            }
            if (hashRange(image, target, size) != contentHash) {
                std::fprintf(stderr, "move %s: partition content changed\n", direction);
                ++failures;
            }

            // The same bytes again with dd. Its forward copy garbles an
            // overlapping right move's data, which no longer matters here.
            const std::string dd = format(
                "dd if=%s of=%s bs=16M iflag=skip_bytes,count_bytes oflag=seek_bytes skip=%d seek=%d count=%d "
                "status=none",
                image, image, offset, target, size);
            ::sync();
            start = now();
            failures += run(dd + " conv=notrunc") != 0;
            f.dd = now() - start;
            ::sync();
            start = now();
            failures += run(dd + " conv=notrunc,fsync") != 0;
            f.ddSync = now() - start;

            // sfdisk moves P one more step the same way.
            ::sync();
            const std::string sfdisk = format(
                "echo '%s%dM,' | sfdisk -q --no-reread --no-tell-kernel --move-data=%s/sfdisk.move -N 1 %s >/dev/null",
                left ? "-" : "+", distance / MiB, dir, image);
            start = now();
            failures += run(sfdisk) != 0;
            f.sfdisk = now() - start;

            report(direction, size, f);
            auto at = [&](std::string_view name) {
                for (auto& [n, t] : marks)
                    if (n == name) return t - moveStart;
                return 0.0;
            };
            std::printf("%-5s  ours: checks %.2f s, copy %.2f s, GPT commit with flush %.2f s, refresh+verify %.2f s\n",
                        direction, at("copy_started"), at("copy_completed") - at("copy_started"),
                        at("primary_gpt_applied") - at("gpt_commit_started"), f.ours - at("primary_gpt_applied"));
            offset = left ? target - distance : target + distance;
        }
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (maxrss) %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    if (!keep) std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
