// Whether a partition of a target disk layout may be touched by a plan and
// how many bytes it can give up from its end. The rules are strict: only a
// GPT basic data partition, or the Windows recovery partition that usually
// sits right behind the Windows partition, that is not protected, in a usable
// state and not BitLocker encrypted may move, and an unreadable encryption
// state refuses the partition. They read the live system only for the encryption state and
// the provider's supported size range; nothing here changes a disk.
//
// `layout` may be null wherever it is a pointer.
#pragma once

#include <cstdint>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

// The GPT type GUID of a basic data partition.
inline constexpr const char* basicDataPartitionType = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";
// The GPT type GUID of the Windows recovery partition (WinRE).
inline constexpr const char* windowsRecoveryPartitionType = "de94bba4-06d1-4d40-a16a-bfd50179d6ac";

// Whether a plan needs the partition to move or only to shrink from its end.
enum class SourceMovement { ShrinkOnly, MustMove };

// Never to be moved: flagged system, boot or active; the layout's Windows
// partition; or carrying the layout's system drive letter.
bool systemExpandPartitionProtected(const SystemDiskLayout* layout, const engine::MSFTPartitionInfo& partition);
// The Windows partition of the layout (by identity or system drive letter).
bool systemExpandIsSystemPartition(const SystemDiskLayout* layout, const engine::MSFTPartitionInfo& partition);
// By GptType (braces and case free), else by the "Basic Data" display text.
bool systemExpandPartitionIsGPTBasic(const engine::MSFTPartitionInfo& partition);
// By GptType (braces and case free) only: a display text does not tell a
// Windows recovery partition from another vendor's.
bool systemExpandPartitionIsWindowsRecovery(const engine::MSFTPartitionInfo& partition);
// Size present and not 0, and not read-only, offline, hidden or a shadow copy.
bool systemExpandPartitionMovePrecheck(const engine::MSFTPartitionInfo& partition);

// Nothing, or why the partition cannot move ("partition is system or
// protected", "partition is BitLocker encrypted", ...). The encryption state
// is read from the live system.
Status systemExpandEnsurePartitionCanMove(const SystemDiskLayout* layout, const engine::MSFTPartitionInfo& partition);
// Lets exactly the Windows partition give up space at its end.
Status systemExpandEnsureSystemPartitionCanShrinkBack(const SystemDiskLayout* layout,
                                                      const engine::MSFTPartitionInfo& partition);
// The record's BitLockerEnabled when present, else the live answer;
// "partition location is incomplete" without disk and partition numbers.
Result<bool> systemExpandPartitionBitLockerEncrypted(const engine::MSFTPartitionInfo& partition);
// Nothing, or why the provider could not resize the partition's volume: one
// that is BitLocker encrypted and locked in WinPE. Asked of a plan's extend
// target before anything is written, so that a task does not fail at its
// last step after every other partition moved. An encryption state that
// cannot be read does not refuse here: every plan that writes before its
// extend already needed it readable for the partitions it moves.
Status systemExpandEnsurePartitionCanResize(const engine::MSFTPartitionInfo& partition);
// Size minus the supported minimum, unaligned.
Result<uint64_t> systemExpandSourceMaxReleasableBytes(const SystemDiskLayout* layout, SourceMovement movement,
                                                      const engine::MSFTPartitionInfo& partition);

}  // namespace orlix::service
