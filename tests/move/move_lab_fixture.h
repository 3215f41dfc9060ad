// A disk lab for move tests: one 40 MiB disk (sparse) with an EFI partition,
// a FAT-formatted basic data partition P between two 4 MiB gaps, and a second
// basic data partition Q, bound as the platform for the test's lifetime.
//
//   1 MiB  EFI (4 MiB)        5 MiB  free (4 MiB)
//   9 MiB  P (size varies, FAT, volume P:, entry 1)
//          free (4 MiB)
//          Q (4 MiB, volume E: unless told otherwise, entry 2), free to the end
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_request.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"

namespace orlix::engine::test {

inline constexpr uint64_t kLabMiB = 1024 * 1024;
inline constexpr uint64_t kLabDiskBytes = 40 * kLabMiB;
inline constexpr const char* kGuidEfi = "{c0c0c0c0-0000-4000-8000-000000000001}";
inline constexpr const char* kGuidP = "{c0c0c0c0-0000-4000-8000-00000000000a}";
inline constexpr const char* kGuidQ = "{c0c0c0c0-0000-4000-8000-00000000000b}";

struct LabLayout {
    uint64_t pSize = 8 * kLabMiB;
    std::string pVolumeExtra{};  // extra JSON members of P's volume, e.g. ", \"busy\": true"
    std::string pFlags{};        // e.g. "\"isHidden\": true"
    bool qHasVolume = true;
    std::string faults = "[]";
};

inline std::string moveLabRecipe(const LabLayout& l) {
    const std::string qVolume = l.qHasVolume
                                    ? R"(, "volume": { "letter": "E", "fileSystem": "NTFS", "usedBytes": "1MiB" })"
                                    : R"(, "content": "none")";
    return format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": %d, "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000aa", "partitions": [
    { "type": "efi", "size": "4MiB", "guid": "%s", "content": "none" },
    { "type": "basic", "gapBefore": "4MiB", "size": %d, "guid": "%s", "name": "Data P", "content": "fat",
      "flags": { %s },
      "volume": { "letter": "P", "fileSystem": "FAT32", "label": "DATA", "usedBytes": "1MiB",
                  "files": [ { "path": "hello.txt", "text": "moved intact" },
                             { "path": "docs\\big.bin", "size": 300000 } ]%s } },
    { "type": "basic", "gapBefore": "4MiB", "size": "4MiB", "guid": "%s"%s }
  ] } ],
  "faults": %s
})",
                  kLabDiskBytes, kGuidEfi, l.pSize, kGuidP, l.pFlags, l.pVolumeExtra, kGuidQ, qVolume, l.faults);
}

class MoveLab {
public:
    explicit MoveLab(const LabLayout& layout = {}) {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("orlix-move-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        if (auto made = lab::createLab(moveLabRecipe(layout), dir_.string()); !made) {
            ADD_FAILURE() << "createLab: " << made.error().text();
            return;
        }
        auto opened = lab::LabMachine::open(dir_.string());
        if (!opened) {
            ADD_FAILURE() << "open lab: " << opened.error().text();
            return;
        }
        machine_ = std::move(*opened);
        bind_ = std::make_unique<platform::ScopedPlatform>(*machine_);
    }
    ~MoveLab() {
        bind_.reset();
        machine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    MoveLab(const MoveLab&) = delete;
    MoveLab& operator=(const MoveLab&) = delete;

    bool ready() const { return machine_ != nullptr; }
    lab::LabMachine& machine() { return *machine_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string image() const { return (dir_ / "disks" / "disk0.img").string(); }

    std::vector<std::byte> readImage() const {
        std::ifstream in(image(), std::ios::binary);
        std::vector<std::byte> out(kLabDiskBytes);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        return out;
    }
    void writeImage(const std::vector<std::byte>& bytes) const {
        std::fstream out(image(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The request a plan step would make for the partition as it is now.
    MovePartitionRequest request(const char* guid, const char* direction, uint64_t distance) {
        auto r = movePartitionRequestForLivePartition(guid, direction, distance);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : MovePartitionRequest{};
    }

    size_t eventCount(std::string_view event) const {
        size_t n = 0;
        const std::string needle = format("\"event\":\"%s\"", event);
        for (const std::string& line : machine_->events())
            if (line.find(needle) != std::string::npos) ++n;
        return n;
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<lab::LabMachine> machine_;
    std::unique_ptr<platform::ScopedPlatform> bind_;
};

// Output and exit status of a shell command.
inline std::pair<std::string, int> runCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {"popen failed", -1};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return {out, status};
}

}  // namespace orlix::engine::test
