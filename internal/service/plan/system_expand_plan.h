// The system expand plan builder: turns a checked SystemExpandOperationRequest
// and the live layout of the target's disk into the ordered steps that grow
// the target partition by an aligned number of bytes taken from a source on
// the same disk (a partition that shrinks, an unallocated extent, or a
// partition whose files are migrated onto the target before it is deleted).
// Partitions between source and target move towards the source by the same
// amount so the freed space ends up directly behind the target. The builder
// reads the live system only through the eligibility rules; it never changes
// a disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/models/request/operation_request.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

inline constexpr uint64_t planMaxAlignment = 1048576;  // 1 MiB
// Moves never put a partition into the first MiB of the disk.
inline constexpr uint64_t planMinPartitionOffset = 1048576;
inline constexpr const char* migrationTargetParentDir = "LocalDisk";

// `layout` may be null ("target disk layout is empty").
Result<models::SystemExpandPlan> buildSystemExpandPlanFromLayout(std::string_view sourceKind,
                                                                 const SystemDiskLayout* layout,
                                                                 models::SystemExpandOperationRequest req);

// Left when the source lies before the target, right when after it;
// "source overlaps target partition" otherwise.
Result<MoveDirection> systemExpandDetermineSourceSide(const engine::MSFTPartitionInfo& source,
                                                      const engine::MSFTPartitionInfo& target);

// The real partitions on the target's disk that start strictly between source
// and target, in `ordered` order.
std::vector<engine::MSFTPartitionInfo> systemExpandMiddlePartitions(std::span<const engine::MSFTPartitionInfo> ordered,
                                                                    std::string_view sourceKind,
                                                                    MoveDirection sourceSide,
                                                                    const engine::MSFTPartitionInfo& target,
                                                                    const engine::MSFTPartitionInfo& source);

// The disk values every step of a plan carries.
struct planStepDisk {
    std::string diskID;
    std::string diskPath;
    uint64_t diskSize = 0;
    uint32_t diskSectorSize = 0;
};

// A move step of `partition` by `moveBytes` in `direction`.
Result<models::SystemExpandPlanStep> systemExpandMovePartitionStep(int64_t index, std::string_view sourceKind,
                                                                   const planStepDisk& disk,
                                                                   const engine::MSFTPartitionInfo& partition,
                                                                   uint64_t moveBytes, MoveDirection direction);

// How far the partitions right of a left unallocated source may move left:
// the first moved partition stays at or after the extent's start and out of
// the first MiB.
Result<uint64_t> systemExpandLeftUnallocatedMaxMoveBytes(const engine::MSFTPartitionInfo& source,
                                                         const engine::MSFTPartitionInfo& target,
                                                         std::span<const engine::MSFTPartitionInfo> middle,
                                                         uint64_t alignment);

// The folder name for a migrated partition's files: its drive letter ("D"),
// else "partition-N", else "partition-<guid>", else "source".
std::string partitionMigrationTargetDirName(std::string_view sourceDriveLetter,
                                            const engine::MSFTPartitionInfo& partition);

// The greatest common divisor of the offsets of the real partitions of
// `diskNumber` (non-zero offsets only), replaced by 1 MiB when there is none
// or it exceeds 1 MiB. The plan unit is this raised to the sector size.
uint64_t systemExpandOffsetAlignment(std::span<const engine::MSFTPartitionInfo> partitions, uint32_t diskNumber);

// Stable order by disk number, then offset, then partition number (absent
// numbers as 0; an absent offset does not decide).
std::vector<engine::MSFTPartitionInfo> systemExpandOrderedPartitions(
    std::span<const engine::MSFTPartitionInfo> partitions);

}  // namespace orlix::service
