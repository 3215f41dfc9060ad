// The disk inventory records: every disk of the machine with its completed
// partition layout, each entry carrying its capacity figures and the
// operations a partition manager would offer for it. They sit beside the
// disk service rather than among the plain models because they embed the
// storage records of the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/engine/v1/storage_records.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::service {

// A partition or unallocated extent with its capacity figures. Its JSON
// object holds every key of MSFTPartitionInfo followed by the keys below,
// each always written.
struct PartitionCapacityInfo : engine::MSFTPartitionInfo {
    std::string FileSystem;
    uint64_t TotalSize = 0;
    std::string TotalSizeText;
    uint64_t UsedSize = 0;
    std::string UsedSizeText;
    uint64_t FreeSize = 0;
    std::string FreeSizeText;
    std::vector<std::string> OperationButtons;

    bool operator==(const PartitionCapacityInfo&) const = default;

    void writeJson(JsonWriter& w) const;
};

struct DiskWithPartitions {
    engine::DiskInfo Disk;
    // Never null in JSON: an empty list when the disk has no number.
    std::vector<PartitionCapacityInfo> Partitions;

    bool operator==(const DiskWithPartitions&) const = default;

    void writeJson(JsonWriter& w) const;
};

struct AllDisksResponse {
    std::vector<DiskWithPartitions> Disks;  // by disk number, unnumbered last

    bool operator==(const AllDisksResponse&) const = default;

    void writeJson(JsonWriter& w) const;
};

}  // namespace orlix::service
