// Moving one GPT basic data (or Windows recovery) partition left or right on
// its disk.
//
// The move trusts nothing from the plan: it re-finds the partition on the live
// disk by its stable identity, re-checks that it may move and that the space
// is free, dry-runs the GPT rewrite, locks and dismounts the partition's
// volume, copies the data on the raw disk, brings the volume's boot sectors to
// the new first sector (move_boot_sectors.h), rewrites both GPT copies, makes
// the system re-read the disk, and re-finds the partition at its new place. Named
// checkpoints go to the caller's journal on the way; only those before the
// copy ("validated", "volume_locked", "copy_started") can stop the move.
//
// Portable: the disk and volume devices are reached through the platform seam.
// Runs synchronously on the task worker. The volume lock and the disk handle
// are held for the whole move and released, lock first, on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/engine/v1/volume_control.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::platform {
class DiskDevice;
}

namespace orlix::engine {

// Which bytes a move copies.
enum class MoveCopyExtent {
    Whole,     // every byte of the partition
    UsedOnly,  // what the volume's file system uses, when it can say; every byte otherwise
};

struct MovePartitionRequest {
    // Required: the disk's ID, Size and SectorSize (the alignment unit of
    // the request), the partition's GUID and Size.
    PartitionRef Partition;
    uint64_t MoveOffsetBytes = 0;            // required
    uint64_t ChunkSizeBytes = 0;             // 0: 16 MiB
    MoveDirectionName Direction;             // "left" or "right", any case and spacing
    movePartitionProgressReporter Progress;  // absent: console lines
    MoveCheckpointFunc Checkpoint;
    MoveCheckpointWarningFunc CheckpointWarning;
    // True: a checkpoint before the copy that cannot be recorded only warns.
    bool CheckpointFailuresNonFatal = false;
    // Going on with a copy an earlier run left after a power loss, and how the
    // copy orders its writes (move_partition_data.h).
    MoveCopyOptions Copy;
    // UsedOnly asks the volume, while the move's lock holds it and before the
    // dismount, which clusters are in use; a volume that cannot say is copied
    // whole. Either way one console line and the "copy_started" message say
    // which and how many bytes. A resumed copy is always Whole: a half-moved
    // volume's bitmap is not to be trusted.
    MoveCopyExtent Extent = MoveCopyExtent::Whole;
};

struct MovePartitionResult {
    // The request's reference, with the disk and partition numbers as found
    // after the move; Offset and Size are where it was before.
    PartitionRef Partition;
    uint64_t FinalOffset = 0;
    uint64_t FinalSize = 0;
    uint64_t MoveOffsetBytes = 0;
    MoveDirectionName Direction;
    // What became of the volume's boot sectors at the new place (none for a
    // volume without a recognised boot sector), and what stays wrong there,
    // such as a first sector its 32-bit field cannot record. Not part of the
    // JSON form.
    std::vector<std::string> Notes;
    std::vector<std::string> Warnings;

    bool operator==(const MovePartitionResult&) const = default;
    void writeJson(JsonWriter& w) const;
};

[[nodiscard]] Result<MovePartitionResult> MovePartition(const MovePartitionRequest& request);

// The pieces of the move, in the order it uses them.

// The direction the request names: "direction must be "left" or "right""
// for any other text.
[[nodiscard]] Result<MoveDirection> moveRequestDirection(const MovePartitionRequest& request);

// Request checks that need no query besides the direction.
[[nodiscard]] Status validateMoveRequestBasic(const MovePartitionRequest& request, MoveDirection direction);

struct moveTarget {
    DiskInfo disk;
    MSFTPartitionInfo partition;
    std::vector<MSFTPartitionInfo> partitions;  // the disk's live partitions
};
[[nodiscard]] Result<moveTarget> locateAndValidateMoveTarget(const MovePartitionRequest& request,
                                                             MoveDirection direction);

// Basic data or Windows recovery type, no flag that forbids a move, BitLocker
// positively off.
[[nodiscard]] Status validateMovablePartition(const MSFTPartitionInfo& partition);

// The alignment the disk's partitions follow (at most 1 MiB), never below
// the sector size. `disk` may be null.
uint64_t movePartitionAlignmentSize(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions,
                                    uint32_t fallbackSectorSize);
[[nodiscard]] Status validateMovePartitionLayoutAlignment(const MovePartitionRequest& request, MoveDirection direction,
                                                          const DiskInfo& disk,
                                                          const std::vector<MSFTPartitionInfo>& partitions);

// Enough free space between the partition and its neighbour on the side it
// moves to. The GPT's usable area is checked by the GPT dry run instead.
[[nodiscard]] Status validateMoveFreeSpace(const MovePartitionRequest& request, MoveDirection direction,
                                           const DiskInfo& disk, const std::vector<MSFTPartitionInfo>& partitions);

// The lock taken for a move: no handle (and the path "no associated volume")
// for a partition without a volume. With `askAllocation`, the volume's
// cluster allocation as it answered between the lock and the dismount, or
// why it did not.
struct moveVolumeLock {
    std::unique_ptr<VolumeHandle> handle;
    std::string path;
    std::optional<platform::VolumeAllocation> allocation;
    std::string allocationError;
};
[[nodiscard]] Result<moveVolumeLock> lockAndDismountMoveVolume(const MSFTPartitionInfo& partition,
                                                               bool askAllocation = false);

// The runs a move copies and the words that say so, from what the lock
// found: used-only runs when the allocation fits the partition, every byte
// otherwise.
struct moveCopyPlan {
    std::vector<CopyRun> runs;  // empty: every byte
    std::string message;
};
moveCopyPlan planMoveCopy(const moveVolumeLock& lock, uint64_t partitionSize, uint32_t sectorSize);

// The path to lock: a drive letter when one is known, else the volume's
// path, else the first access path; "" when there is nothing.
std::string moveVolumeLockPath(const MSFTPartitionInfo& partition, const MSFTVolumeInfo& volume);

// The matched disk opened for writing, with its logical sector size.
struct moveDisk {
    std::unique_ptr<platform::DiskDevice> device;
    uint32_t sectorSize = 0;
};
[[nodiscard]] Result<moveDisk> openMoveDisk(const DiskInfo& disk);

// IOCTL_DISK_UPDATE_PROPERTIES: "refresh disk properties: %w".
[[nodiscard]] Status refreshDiskProperties(platform::DiskDevice& disk);

// Re-finds the partition at its expected new offset and builds the result.
[[nodiscard]] Result<MovePartitionResult> verifyMovedPartition(const MovePartitionRequest& request,
                                                               MoveDirection direction, uint64_t finalOffset);

// How a move retries a failed transfer, with the machine's pause.
IoRetryPolicy moveRetryPolicy();

// "D: {guid}", or the braced GUID alone: how messages name a moved partition.
std::string moveLabel(const PartitionRef& partition);

// Undoes a copy that stopped on a disk that cannot go on (move_rollback.h)
// and answers the error the move ends with: the undone move's, or, when the
// undo itself failed, both failures (the move then stays in flight).
Error undoFailedMoveCopy(platform::ReaderWriterAt& rw, const MovePartitionRequest& request, MoveDirection direction,
                         uint32_t sectorSize, const MoveDataFailure& failure, const Error& cause);

// The end of a commit, once both GPT copies hold the new range: the refresh
// and the verification, with their checkpoints "disk_refreshed" and
// "postflight_verified".
[[nodiscard]] Result<MovePartitionResult> refreshAndVerifyMovedPartition(const MovePartitionRequest& request,
                                                                         MoveDirection direction,
                                                                         platform::DiskDevice& disk,
                                                                         uint64_t finalOffset);

}  // namespace orlix::engine
