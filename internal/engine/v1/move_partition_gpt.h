// Rewriting a moved partition's GPT entry in both table copies on the raw
// disk.
//
// Both copies are read and verified, the partition's entry is found by its
// unique GUID, and the new range is checked (old range still in place, basic
// data type, no overlap with any used entry, inside the primary's usable
// area) before anything is written. The same computation runs as a dry run
// before any data moves, so a move the table cannot take is refused while the
// disk is still untouched.
//
// The commit writes the backup copy first and the primary second, each entry
// array before its header, and flushes the device after each copy. Only the
// entry's first and last LBA, the two array CRCs and the two header CRCs
// change; every other byte is written back as it was read. The on-disk layout
// comes from the shared codec (internal/base/gpt_codec.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/gpt_codec.h"
#include "internal/engine/v1/gpt_header.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// Everything the commit writes, computed from what the device holds now.
struct gptMoveUpdate {
    gptHeader primaryHeader;
    gptHeader backupHeader;
    std::vector<std::byte> primaryArray;  // modified, whole sectors as read
    std::vector<std::byte> backupArray;
    uint32_t primaryCRC = 0;
    uint32_t backupCRC = 0;
    uint64_t finalOffset = 0;  // the partition's new start in bytes
};

// The entry a move rewrites: found by its GUID (the text as given, parsed by
// the codec), at its range before the move, shifted by `moveOffsetBytes`
// towards "left" or "right" (lower case).
struct gptMoveSpec {
    uint32_t sectorSize = 0;
    std::string_view partitionGUID = {};
    uint64_t originalOffset = 0;
    uint64_t originalSize = 0;
    uint64_t moveOffsetBytes = 0;
    MoveDirection direction = MoveDirection::Left;
    // Only a completed commit reads it: where the backup header lies when the
    // primary is the torn one. 0: unknown.
    uint64_t diskSizeBytes = 0;
};

// The dry run: every check of the commit, reading only. Returns the final
// offset in bytes.
[[nodiscard]] Result<uint64_t> validateGPTPartitionEntryForMove(platform::ReaderAt& reader, const gptMoveSpec& move);

// The commit: builds the update afresh from the device, then writes backup
// array, backup header, flush, primary array, primary header, flush, with the
// checkpoints "backup_gpt_apply_started", "backup_gpt_applied",
// "primary_gpt_apply_started", "primary_gpt_applied" around them (recording
// failures only warn). A device that is a platform::Syncer is flushed; any
// other is not. Returns the final offset.
[[nodiscard]] Result<uint64_t> updateGPTPartitionEntryForMove(platform::ReaderWriterAt& rw, const gptMoveSpec& move,
                                                              const MoveCheckpointFunc& checkpoint,
                                                              const MoveCheckpointWarningFunc& checkpointWarning);

// Finishing a commit that a power loss cut short, once the data copy is known
// to be complete and flushed: either copy may already hold the new range, and
// either copy's array may be out of step with its header (each is one write).
// The entry array of a sound copy, with the entry at its old or new range, is
// given the new range and both copies are written as the commit writes them.
// Refused when no copy is sound, the entry is at neither range, or the copies
// describe different tables. A header torn by the power loss (either one)
// is rebuilt from the other; `move.diskSizeBytes` locates the backup when the
// primary header is the torn one. Returns the final offset.
[[nodiscard]] Result<uint64_t> completeGPTPartitionEntryMove(platform::ReaderWriterAt& rw, const gptMoveSpec& move,
                                                             const MoveCheckpointFunc& checkpoint,
                                                             const MoveCheckpointWarningFunc& checkpointWarning);
[[nodiscard]] Result<gptMoveUpdate> buildGPTCommitCompletion(platform::ReaderAt& reader, const gptMoveSpec& move);

[[nodiscard]] Result<gptMoveUpdate> buildGPTMoveUpdate(platform::ReaderAt& reader, const gptMoveSpec& move);

// Checks that two copies, each already checked on its own, form one sound
// table: placement and revision (gpt::checkCopyPlacement), byte-equal copies
// (gpt::checkMirror) and sane used entries (gpt::checkEntries).
[[nodiscard]] Status checkGPTCopies(const gptHeader& primary, std::span<const std::byte> primaryArray,
                                    const gptHeader& backup, std::span<const std::byte> backupArray,
                                    uint32_t sectorSize);

// Reads the whole table of a disk (protective MBR, both headers, both
// arrays) and checks it as a move's commit would need it, reading only.
// Used before a plan's first step so that damage is met before anything is
// written rather than half way through.
[[nodiscard]] Status checkGPTDiskTable(platform::ReaderAt& reader, uint32_t sectorSize);

// Reads a copy's entry array and checks its size and CRC against the header.
// The read is rounded up to whole sectors (raw devices transfer nothing
// less); the CRC covers the array alone. Arrays above
// gpt::kMaxSupportedArrayBytes are refused before anything is allocated.
[[nodiscard]] Result<std::vector<std::byte>> readGPTPartitionArray(platform::ReaderAt& reader, uint32_t sectorSize,
                                                                   const gptHeader& header);

struct gptEntryMatch {
    gpt::Entry entry;
    uint32_t index = 0;
};
// The first whole entry whose unique GUID is `partitionGUID`;
// "partition GUID %s not found in GPT" otherwise.
[[nodiscard]] Result<gptEntryMatch> findGPTPartitionEntry(std::span<const std::byte> array, uint32_t entrySize,
                                                          const gpt::Guid& partitionGUID);

// Both ends inclusive; unused entries and the moving partition's own are
// skipped. A second entry with the moving GUID is refused.
[[nodiscard]] Status validateGPTMoveDoesNotOverlap(std::span<const std::byte> array, uint32_t entrySize,
                                                   const gpt::Guid& movingGUID, uint64_t finalStartLBA,
                                                   uint64_t finalEndLBA);

// One copy's array with the entry moved, and the array's new CRC.
[[nodiscard]] Result<std::pair<std::vector<std::byte>, uint32_t>> movedGPTPartitionArray(
    platform::ReaderAt& reader, uint32_t sectorSize, const gptHeader& header, const gpt::Guid& partitionGUID,
    uint64_t expectedStartLBA, uint64_t expectedEndLBA, uint64_t finalStartLBA, uint64_t finalEndLBA);

// Writes the array at the header's entry LBA, then the header sector with the
// new array CRC and a fresh header CRC at the header's own LBA.
[[nodiscard]] Status writeGPTArrayAndHeader(platform::WriterAt& writer, uint32_t sectorSize, const gptHeader& header,
                                            std::span<const std::byte> array, uint32_t arrayCRC);

// −moveSectors for a left move, +moveSectors for a right one.
[[nodiscard]] Result<int64_t> moveDeltaSectors(uint64_t moveSectors, MoveDirection direction);
// The range shifted by `delta` sectors.
[[nodiscard]] Result<std::pair<uint64_t, uint64_t>> movedLBARange(uint64_t startLBA, uint64_t endLBA, int64_t delta);

// GUID text in on-disk byte order, through the shared codec.
[[nodiscard]] Result<gpt::Guid> parseGPTGUID(std::string_view text);

// The entry types a move may rewrite: basic data, and the Windows recovery
// partition that sits behind the Windows partition on most machines.
bool gptEntryTypeMovable(const gpt::Guid& type);
std::string formatGPTGUID(const gpt::Guid& guid);

}  // namespace orlix::engine
