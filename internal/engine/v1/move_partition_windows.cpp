#include "internal/engine/v1/move_partition_windows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/move_boot_sectors.h"
#include "internal/engine/v1/move_partition_gpt.h"
#include "internal/engine/v1/move_rollback.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// Accepts exactly one letter: "C" passes, while an empty text, "C:" or a digit does not.
bool isAsciiLetter(std::string_view s) {
    return s.size() == 1 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// How long the provider may lag behind a committed move: 40 looks, a quarter
// of a second apart.
constexpr int postflightProviderTries = 40;
// The first look comes without a pause, so 40 looks have 39 pauses between them: 39 × 250 ms is
// 9.75 seconds of waiting at most, plus the time of the queries themselves.
constexpr std::chrono::milliseconds postflightProviderPause{250};

// One line on standard output saying which bytes a move copies, so a person
// watching the console knows why a move is faster than its partition's size.
void printMoveCopyLine(const std::string& message) {
    std::printf("move partition copy: %s\n", message.c_str());
    // Flushed so that the line shows before the long copy starts, even when output is buffered.
    std::fflush(stdout);
}

// Until the copy starts nothing on the disk has changed, so a checkpoint that cannot be recorded
// may still stop the move, unless the request asks for warnings only.
CheckpointFailure beforeCopyFailure(const MovePartitionRequest& request) {
    return request.CheckpointFailuresNonFatal ? CheckpointFailure::WarningOnly : CheckpointFailure::StopsMove;
}

}  // namespace

void MovePartitionResult::writeJson(JsonWriter& w) const {
    w.beginObject();
    writePartitionRefFields(w, Partition);
    w.field("finalOffset", FinalOffset);
    w.field("finalSize", FinalSize);
    w.field("moveOffsetBytes", MoveOffsetBytes);
    w.field("direction", Direction.text());
    w.endObject();
}

// Picks the name under which the volume is opened for locking, taking the first source that yields
// one. Drive letters come first, from the volume record, then the partition record, then its
// access paths; a volume without a letter falls back to its own path and last to any access path
// that is not blank. An empty result means no name was found, which the caller turns into an
// error.
std::string moveVolumeLockPath(const MSFTPartitionInfo& partition, const MSFTVolumeInfo& volume) {
    if (std::string letter = normalizeDriveLetterText(volume.DriveLetterText); isAsciiLetter(letter))
        return letter + ":";
    // The numeric letter is a character code, so 68 gives "D:"; 0 counts as no letter.
    if (volume.DriveLetter && *volume.DriveLetter != 0) {
        std::string letter;
        unicode::appendUtf8(letter, *volume.DriveLetter);
        return letter + ":";
    }
    if (std::string letter = partitionDriveLetter(partition); isAsciiLetter(letter)) return letter + ":";
    for (const std::string& path : partition.AccessPaths)
        if (auto letter = volumePathDriveLetter(trimSpace(path))) return std::string(1, *letter) + ":";
    if (volume.Path)
        if (std::string_view path = trimSpace(*volume.Path); !path.empty()) return std::string(path);
    for (const std::string& path : partition.AccessPaths)
        if (std::string_view trimmed = trimSpace(path); !trimmed.empty()) return std::string(trimmed);
    return "";
}

// Returns a lock whose handle keeps the volume locked for as long as the caller holds it. A failed
// volume query is an error, but a partition that has no volume is a success with a null handle,
// since there is nothing to lock. `askAllocation` also collects the used ranges for planMoveCopy;
// failing to get them does not fail the lock.
Result<moveVolumeLock> lockAndDismountMoveVolume(const MSFTPartitionInfo& partition, bool askAllocation) {
    if (!partition.DiskNumber) return fail(Error::make("partition disk number is empty"));
    if (!partition.PartitionNumber) return fail(Error::make("partition number is empty"));
    Result<std::optional<MSFTVolumeInfo>> volume =
        QueryVolumeByPartition(*partition.DiskNumber, *partition.PartitionNumber);
    if (!volume) return fail(errorf("query partition volume: %w", volume.error()));
    // The same text fills both the path, which becomes the message of the "volume_locked"
    // checkpoint, and the allocation error, which planMoveCopy gives as its reason for a full
    // copy.
    if (!*volume) return moveVolumeLock{nullptr, "no associated volume", std::nullopt, "no associated volume"};

    std::string path = moveVolumeLockPath(partition, **volume);
    // A volume exists but cannot be named, so the move is refused rather than run without a lock.
    if (path.empty()) return fail(Error::make("partition volume path is empty"));
    std::unique_ptr<VolumeHandle> handle = TRY(LockVolume(path));
    moveVolumeLock lock{nullptr, path, std::nullopt, ""};
    // Asked now: the lock keeps the allocation from changing, and once
    // dismounted the volume has no file system to answer.
    if (askAllocation) {
        Result<platform::VolumeAllocation> a = handle->device().allocation();
        if (a)
            lock.allocation = std::move(*a);
        else
            lock.allocationError = a.error().text();
    }
    // A failed dismount releases the lock again by closing the handle here.
    TRY(DismountVolume(handle.get()));
    // Handed over only after the dismount succeeded, so a non-null handle means both locked and
    // dismounted.
    lock.handle = std::move(handle);
    return lock;
}

// Chooses between copying the used runs and copying everything; it cannot fail, because any
// missing or unusable allocation falls back to the full copy, shown by an empty run list. With
// runs of 262144 bytes in a partition of 1048576, the message reads "copying the used space only:
// 262144 of 1048576 bytes".
moveCopyPlan planMoveCopy(const moveVolumeLock& lock, uint64_t partitionSize, uint32_t sectorSize) {
    std::string why = lock.allocationError;
    if (lock.allocation) {
        Result<std::vector<CopyRun>> runs = moveCopyRuns(*lock.allocation, partitionSize, sectorSize);
        if (runs)
            return moveCopyPlan{*runs, format("copying the used space only: %d of %d bytes", copyRunBytes(*runs),
                                              partitionSize)};
        // The volume did answer, but its answer could not be turned into runs, so this error
        // replaces the empty allocation error.
        why = runs.error().text();
    }
    return moveCopyPlan{{}, format("copying every byte: %d bytes (the volume cannot tell its used space: %s)",
                                   partitionSize, why)};
}

// Opens the whole disk for reading and writing, so disk number 1 becomes \\.\PhysicalDrive1. A
// missing or zero sector size is refused instead of assuming 512, because a wrong size would put
// every LBA in the wrong place.
Result<moveDisk> openMoveDisk(const DiskInfo& disk) {
    if (!disk.Number) return fail(Error::make("matched disk number is empty"));
    const uint32_t sectorSize = disk.LogicalSectorSize.value_or(0);
    if (sectorSize == 0) return fail(Error::make("disk logical sector size is empty"));
    Result<std::unique_ptr<platform::DiskDevice>> opened = platform::platform().devices().openDisk(
        format("\\\\.\\PhysicalDrive%d", *disk.Number), platform::DeviceAccess::ReadWrite);
    if (!opened) return fail(errorf("open physical disk: %w", opened.error()));
    return moveDisk{std::move(*opened), sectorSize};
}

Status refreshDiskProperties(platform::DiskDevice& disk) {
    if (Status s = disk.updateProperties(); !s) return fail(errorf("refresh disk properties: %w", s.error()));
    return ok();
}

namespace {

// The provider's view once, against the place the GPT on the disk names.
Result<MovePartitionResult> checkMovedPartitionOnce(const MovePartitionRequest& request, MoveDirection direction,
                                                    uint64_t expected) {
    // The lookup gets the new offset in place of the request's old one; the other identifying
    // fields stay as they were.
    PartitionStableRef ref = request.Partition;
    ref.Offset = expected;
    Result<runtimePartitionMatch> found = LocatePartitionByRuntimeIdentity(ref);
    if (!found) return fail(errorf("postflight locate partition: %w", found.error()));
    if (!found->disk.Number) return fail(Error::make("postflight disk number is empty"));
    const MSFTPartitionInfo& partition = found->partition;
    // A size or offset the provider leaves out counts as a mismatch, not as agreement.
    if (!partition.Size || *partition.Size != request.Partition.Size)
        return fail(Error::make("postflight partition size mismatch"));
    if (!partition.Offset || *partition.Offset != expected)
        return fail(Error::make("postflight partition offset mismatch"));

    MovePartitionResult result;
    // The result's partition keeps the request's offset from before the move; FinalOffset carries
    // the new one. Disk and partition numbers are taken from the live record.
    result.Partition = request.Partition;
    result.Partition.Disk.Number = *found->disk.Number;
    result.Partition.Number = partition.PartitionNumber.value_or(0);
    result.FinalOffset = expected;
    result.FinalSize = request.Partition.Size;
    result.MoveOffsetBytes = request.MoveOffsetBytes;
    result.Direction = direction;
    return result;
}

}  // namespace

Result<MovePartitionResult> verifyMovedPartition(const MovePartitionRequest& request, MoveDirection direction,
                                                 uint64_t finalOffset) {
    const uint64_t expected = TRY(movedPartitionOffset(request.Partition.Offset, request.MoveOffsetBytes, direction));
    // Both values should come from the same shift: 1 GiB moved left by 256 MiB must give 768 MiB.
    // A difference is not provider lag, so it fails at once without retrying.
    if (finalOffset != expected)
        return fail(errorf("GPT final offset %d does not match expected %d", finalOffset, expected));
    // The GPT just written is the truth; the provider may answer from its
    // cache for a while after the disk's refresh, so it is asked to update
    // and looked at again until it agrees, within a bound. Only then does the
    // next step see the partition where it now is.
    Result<MovePartitionResult> checked = checkMovedPartitionOnce(request, direction, expected);
    // Any failed look is retried, including one that does not find the partition at all. When the
    // looks run out, the error of the last one is returned.
    for (int tries = 1; !checked && tries < postflightProviderTries; ++tries) {
        (void)UpdateHostStorageCache();
        std::this_thread::sleep_for(postflightProviderPause);
        checked = checkMovedPartitionOnce(request, direction, expected);
    }
    return checked;
}

Result<MovePartitionResult> refreshAndVerifyMovedPartition(const MovePartitionRequest& request, MoveDirection direction,
                                                           platform::DiskDevice& disk, uint64_t finalOffset) {
    // The table is already written when these are emitted, so a recording failure only warns.
    auto emit = [&](const char* name) {
        (void)emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning,
                                 moveCheckpoint(name, direction, finalOffset), CheckpointFailure::WarningOnly);
    };
    // The refresh comes first because the provider is checked next and would otherwise be more
    // likely to answer with the old layout. An error from here on does not undo the commit.
    TRY(refreshDiskProperties(disk));
    emit("disk_refreshed");
    MovePartitionResult result = TRY(verifyMovedPartition(request, direction, finalOffset));
    emit("postflight_verified");
    return result;
}

IoRetryPolicy moveRetryPolicy() {
    IoRetryPolicy policy;
    policy.pause = platform::platform().system().diskRetryPause();
    return policy;
}

std::string moveLabel(const PartitionRef& partition) {
    const std::string guid = "{" + normalizeIdentity(partition.GUID.text()) + "}";
    return partition.DriveLetter.empty() ? guid : partition.DriveLetter + " " + guid;
}

Error undoFailedMoveCopy(platform::ReaderWriterAt& rw, const MovePartitionRequest& request, MoveDirection direction,
                         uint32_t sectorSize, const MoveDataFailure& failure, const Error& cause) {
    const PartitionRef& partition = request.Partition;
    uint64_t written = moveFailureWrittenWalkBytes(failure, partition.Offset, partition.Size, direction);
    // A resumed copy: the run before may have written up to a distance past
    // its last record before the power failed. Restoring those source bytes
    // as well is always right: their originals were recorded as copied.
    if (const uint64_t resumed = request.Copy.resumeCopiedBytes; resumed != 0)
        written = std::max(written, std::min(partition.Size, resumed + request.MoveOffsetBytes));
    moveRollbackJob undo{.region = moveRollbackRegionOf(partition.Offset, partition.Size, request.MoveOffsetBytes,
                                                         direction, written),
                          .chunkSizeBytes = request.ChunkSizeBytes,
                          .sectorSizeBytes = sectorSize,
                          .resumedBytes = 0,
                          .why = cause.text(),
                          .retry = moveRetryPolicy(),
                          .checkpoint = request.Checkpoint,
                          .checkpointWarning = request.CheckpointWarning};
    if (Status undone = rollBackMoveCopy(rw, undo); !undone)
        return errorf("%w; undoing the copy failed: %w", cause, undone.error());
    return moveUndoneError(moveLabel(partition), cause);
}

Result<MovePartitionResult> MovePartition(const MovePartitionRequest& request) {
    const MoveDirection direction = TRY(moveRequestDirection(request));
    TRY(validateMoveRequestBasic(request, direction));
    const moveTarget target = TRY(locateAndValidateMoveTarget(request, direction));
    // Opened before the volume lock so that it is closed after it.
    const moveDisk disk = TRY(openMoveDisk(target.disk));
    const uint32_t sectorSize = disk.sectorSize;
    platform::DiskDevice& rw = *disk.device;

    const PartitionRef& partition = request.Partition;
    const gptMoveSpec gptMove{.sectorSize = sectorSize,
                              .partitionGUID = partition.GUID.text(),
                              .originalOffset = partition.Offset,
                              .originalSize = partition.Size,
                              .moveOffsetBytes = request.MoveOffsetBytes,
                              .direction = direction};
    const uint64_t plannedFinal = TRY(validateGPTPartitionEntryForMove(rw, gptMove));

    MovePartitionCheckpoint validated = moveCheckpoint("validated", direction);
    validated.TotalBytes = request.Partition.Size;
    validated.FinalOffset = plannedFinal;
    TRY(emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning, validated, beforeCopyFailure(request)));

    const bool usedOnly = request.Extent == MoveCopyExtent::UsedOnly && request.Copy.resumeCopiedBytes == 0;
    moveVolumeLock lock = TRY(lockAndDismountMoveVolume(target.partition, usedOnly));
    MovePartitionCheckpoint locked = moveCheckpoint("volume_locked", direction);
    locked.Message = lock.path;
    TRY(emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning, locked, beforeCopyFailure(request)));

    MoveCopyOptions copy = request.Copy;
    if (usedOnly) {
        moveCopyPlan plan = planMoveCopy(lock, request.Partition.Size, sectorSize);
        copy.runs = std::move(plan.runs);
        copy.startMessage = std::move(plan.message);
        printMoveCopyLine(copy.startMessage);
    }
    const movePartitionProgressReporter progress =
        request.Progress ? request.Progress : movePartitionProgressReporter(printMovePartitionProgress);
    MoveDataFailure failure;
    if (Status copied = movePartitionData(&rw,
                                          {.originalOffset = partition.Offset,
                                           .originalSize = partition.Size,
                                           .moveOffsetBytes = request.MoveOffsetBytes,
                                           .chunkSizeBytes = request.ChunkSizeBytes,
                                           .sectorSizeBytes = sectorSize,
                                           .direction = direction,
                                           .reporter = progress,
                                           .checkpoint = request.Checkpoint,
                                           .checkpointWarning = request.CheckpointWarning,
                                           .checkpointFailuresNonFatal = request.CheckpointFailuresNonFatal,
                                           .options = std::move(copy),
                                           .retry = moveRetryPolicy()},
                                          &failure);
        !copied) {
        // A disk that cannot go on: the copy is undone while the lock still
        // holds the volume. Any other failure leaves the move to be finished.
        if (!copied.error().is(errUnreadableSource()) && !copied.error().is(errDestinationWriteFailed()))
            return fail(copied.error());
        return fail(undoFailedMoveCopy(rw, request, direction, sectorSize, failure, copied.error()));
    }

    // The copy is complete and flushed: the source is no longer needed, and
    // the volume still holds the lock taken for the copy.
    bootSectorsOutcome boot = updateMovedBootSectors(rw, {sectorSize, partition.Offset, plannedFinal, partition.Size},
                                                     direction, request.Checkpoint, request.CheckpointWarning, {});

    (void)emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning,
                             moveCheckpoint("gpt_commit_started", direction), CheckpointFailure::WarningOnly);
    const uint64_t finalOffset =
        TRY(updateGPTPartitionEntryForMove(rw, gptMove, request.Checkpoint, request.CheckpointWarning));
    MovePartitionResult result = TRY(refreshAndVerifyMovedPartition(request, direction, *disk.device, finalOffset));
    result.Notes = std::move(boot.notes);
    result.Warnings = std::move(boot.warnings);
    return result;
}

}  // namespace orlix::engine
