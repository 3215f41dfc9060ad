// A disk lab for move tests: one 40 MiB disk (sparse) with an EFI partition,
// a FAT-formatted basic data partition P between two 4 MiB gaps, and a second
// basic data partition Q, on the shared disk lab (tests/lab_fixture.h).
//
//   1 MiB  EFI (4 MiB)        5 MiB  free (4 MiB)
//   9 MiB  P (size varies, FAT, volume P:, entry 1)
//          free (4 MiB)
//          Q (4 MiB, volume E: unless told otherwise, entry 2), free to the end
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_request.h"
#include "tests/lab_fixture.h"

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

class MoveLab : public testlab::Lab {
public:
    explicit MoveLab(const LabLayout& layout = {}) : Lab(moveLabRecipe(layout), "move") {}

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
};

using testlab::runTool;

}  // namespace orlix::engine::test
