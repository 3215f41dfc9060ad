/*
 * Finds a recorded partition or free extent again among the live disks, and builds such references
 * from live records. A partition search validates the reference and then branches: inside WinPE it
 * scans every numbered disk and requires a GUID or number match on top of the extent, while on a
 * running Windows it tries the recorded numbers first and then scans the disks whose identity
 * fits. Both scans go through matchOnDisks with a matcher of their own. A scan has to end with
 * exactly one match; several that cannot be told apart are an error, not a choice. Nothing is
 * cached, so each search queries the disks anew.
 */
#include "internal/engine/v1/partition_stable_identity.h"

#include <algorithm>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/engine/v1/winpe_boot.h"

namespace orlix::engine {

// A const at namespace scope would be local to this source file; the extern declaration in the
// header gives it external linkage.
const Error errNotFoundByRuntimeIdentity = Error::make("not found by runtime identity");

namespace {

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// A live disk without a path never matches, whatever was recorded. Callers leave this comparison
// out when the recorded path is blank.
bool samePath(const std::optional<std::string>& livePath, std::string_view recorded) {
    return livePath && equalFoldAscii(trimSpace(*livePath), trimSpace(recorded));
}

// Decides whether a recorded PhysicalDriveN path counts. AnyPath compares it, which suits a disk
// that was just looked up by its recorded number; StablePathOnly ignores it, because the number in
// it may have changed.
enum class PathRule { AnyPath, StablePathOnly };

// Only recorded fields are compared: a blank or zero field in `id` is skipped, and each of the
// others must agree. With a blank ID and the path "\\.\PhysicalDrive1", StablePathOnly leaves size
// and sector size to decide.
bool diskMatchesIdentity(const DiskInfo& disk, const DiskRef& id, PathRule pathRule) {
    if (!isBlank(id.ID) && !diskIDMatches(disk, id.ID)) return false;
    const bool comparePath = pathRule == PathRule::AnyPath ? !isBlank(id.Path) : IsStableRuntimeDiskPath(id.Path);
    if (comparePath && !samePath(disk.Path, id.Path)) return false;
    // An absent live size compares unequal to any number, so a disk that does not report its size
    // is rejected once a size was recorded.
    if (id.Size != 0 && disk.Size != id.Size) return false;
    if (id.SectorSize != 0 && runtimeDiskSectorSize(disk) != id.SectorSize) return false;
    return true;
}

Status validateReference(const DiskRef& disk, uint64_t originalSize) {
    if (isBlank(disk.ID) && isBlank(disk.Path)) return fail(Error::make("diskID or diskPath is required"));
    // Zero has to be refused here because diskMatchesIdentity takes a zero size or sector size as
    // "not recorded" and would skip the check.
    if (disk.Size == 0) return fail(Error::make("diskSize is required"));
    if (disk.SectorSize == 0) return fail(Error::make("diskSectorSize is required"));
    if (originalSize == 0) return fail(Error::make("originalSize is required"));
    return ok();
}

// The match is exact to the byte. An absent live offset or size never equals a number, not even 0.
bool sameExtent(const MSFTPartitionInfo& p, uint64_t offset, uint64_t size) {
    return p.Offset == offset && p.Size == size;
}

bool isCandidate(const MSFTPartitionInfo& p, const PartitionStableRef& ref) {
    return !partitionIsUnallocated(p) && sameExtent(p, ref.Offset, ref.Size);
}

// A live partition without a GUID is never equal. Callers test that the recorded GUID is not empty
// first, so an empty reference GUID does not get this far.
bool guidEquals(const MSFTPartitionInfo& p, const PartitionGuid& guid) {
    return p.Guid && PartitionGuid::parse(*p.Guid) == guid;
}

Error multiplePartitions() { return Error::make("multiple partitions match runtime identity"); }

// The online match on one disk: candidates by offset and size, narrowed to
// the preferred ones (same GUID, or same number) when there are any.
Result<std::optional<MSFTPartitionInfo>> runtimeLocatePartitionInPartitionsOnline(
    const std::vector<MSFTPartitionInfo>& partitions, const PartitionStableRef& ref) {
    // These point into `partitions`, which outlives them; the chosen entry is copied on return.
    std::vector<const MSFTPartitionInfo*> matches, preferred;
    for (const auto& p : partitions) {
        if (!isCandidate(p, ref)) continue;
        matches.push_back(&p);
        // The else keeps a partition that matches by both GUID and number from being listed twice,
        // which would look like an ambiguity. A partition whose GUID differs can still be
        // preferred by its number.
        if (!ref.GUID.empty() && guidEquals(p, ref.GUID))
            preferred.push_back(&p);
        else if (ref.Number && p.PartitionNumber == ref.Number)
            preferred.push_back(&p);
    }
    // Without a preferred entry, the extent alone decides: one candidate is accepted even if its
    // GUID and number differ, two are an error. If one candidate has the GUID and another the
    // number, both are preferred, and that is an error too.
    const auto& chosen = preferred.empty() ? matches : preferred;
    if (chosen.size() > 1) return fail(multiplePartitions());
    if (chosen.empty()) return std::optional<MSFTPartitionInfo>();
    return std::optional<MSFTPartitionInfo>(*chosen.front());
}

// Inside WinPE offset and size are not enough: the GUID must match, or,
// for a reference without one, the partition number.
bool runtimePartitionMatchesWinPEStableIdentity(const MSFTPartitionInfo& p, const PartitionStableRef& ref) {
    if (!isCandidate(p, ref)) return false;
    // A recorded GUID settles the answer alone; a matching number does not make up for a different
    // GUID.
    if (!ref.GUID.empty()) return guidEquals(p, ref.GUID);
    return ref.Number && p.PartitionNumber == ref.Number;
}

Result<std::optional<MSFTPartitionInfo>> runtimeLocatePartitionInPartitions(
    const std::vector<MSFTPartitionInfo>& partitions, const PartitionStableRef& ref) {
    std::vector<const MSFTPartitionInfo*> matches;
    for (const auto& p : partitions)
        if (runtimePartitionMatchesWinPEStableIdentity(p, ref)) matches.push_back(&p);
    if (matches.size() > 1) return fail(multiplePartitions());
    if (matches.empty()) return std::optional<MSFTPartitionInfo>();
    return std::optional<MSFTPartitionInfo>(*matches.front());
}

using DiskPartitionMatcher = Result<std::optional<MSFTPartitionInfo>> (*)(const std::vector<MSFTPartitionInfo>&,
                                                                          const PartitionStableRef&);

// Runs `match` on the partitions of every candidate disk that has a number.
Result<std::vector<runtimePartitionMatch>> matchOnDisks(const std::vector<DiskInfo>& disks,
                                                        const PartitionStableRef& ref, DiskPartitionMatcher match) {
    std::vector<runtimePartitionMatch> found;
    for (const auto& disk : disks) {
        // Partitions are queried by disk number, so a disk without one cannot be searched.
        if (!disk.Number) continue;
        auto partitions = QueryPartitionsByDiskNumber(*disk.Number);
        // One failing disk ends the whole search. Skipping it could hide the wanted partition, or
        // a second match that makes the answer ambiguous.
        if (!partitions)
            return fail(errorf("query partitions by disk number %d: %w", *disk.Number, partitions.error()));
        auto partition = TRY(match(*partitions, ref));
        if (partition) found.push_back(runtimePartitionMatch{disk, std::move(*partition)});
    }
    return found;
}

Error partitionNotFound() { return errorf("partition %w", errNotFoundByRuntimeIdentity); }
Error diskNotFound() { return errorf("disk %w", errNotFoundByRuntimeIdentity); }

// The fast path of the online search: the recorded numbers still point at
// the same disk and the same extent. Any failure just means "not here".
std::optional<runtimePartitionMatch> runtimeLocatePartitionByNumbers(const PartitionStableRef& ref) {
    // Both numbers are needed; with either one missing the caller goes straight to the full
    // search.
    if (!ref.Disk.Number || !ref.Number) return std::nullopt;
    auto disk = queryDiskByNumber(*ref.Disk.Number);
    // A recorded number may now belong to another disk, so the identity is checked before the
    // partition is looked up.
    if (!disk || !runtimeVerifyOnlineDiskIdentity(*disk, ref)) return std::nullopt;
    auto partition = queryPartitionByNumber(*ref.Disk.Number, *ref.Number);
    // Catches renumbering: if the recorded partition 3 is now partition 4, number 3 has another
    // extent or is gone, and the full search takes over.
    if (!partition || partitionIsUnallocated(*partition) || !sameExtent(*partition, ref.Offset, ref.Size))
        return std::nullopt;
    return runtimePartitionMatch{std::move(*disk), std::move(*partition)};
}

Result<runtimePartitionMatch> runtimeLocatePartitionByOnlineStableIdentity(const PartitionStableRef& ref) {
    auto disks = TRY(QueryAllDisks());
    std::vector<DiskInfo> candidates;
    // The test runs before the move, and `disks` is not used again after this loop.
    for (auto& disk : disks)
        if (runtimeDiskMatchesStableIdentity(disk, ref.Disk)) candidates.push_back(std::move(disk));
    if (candidates.empty()) return fail(diskNotFound());
    auto found = TRY(matchOnDisks(candidates, ref, runtimeLocatePartitionInPartitionsOnline));
    // The matcher has already ruled out two matches on one disk, so more than one here means that
    // several disks with a fitting identity hold the partition.
    if (found.size() > 1) return fail(multiplePartitions());
    if (found.empty()) return fail(partitionNotFound());
    return std::move(found.front());
}

Result<runtimePartitionMatch> runtimeLocatePartitionOnline(const PartitionStableRef& ref) {
    TRY(validatePartitionStableRef(ref));
    // An empty result is no error, only a reason to search all disks.
    if (auto match = runtimeLocatePartitionByNumbers(ref)) return std::move(*match);
    return runtimeLocatePartitionByOnlineStableIdentity(ref);
}

Result<runtimePartitionMatch> chooseWinPEPartitionMatch(std::vector<runtimePartitionMatch> found,
                                                        const PartitionStableRef& ref) {
    if (found.empty()) return fail(partitionNotFound());
    if (found.size() == 1) return std::move(found.front());
    // A cloned disk carries the same GUIDs; the recorded number may still
    // tell the two apart.
    if (!isBlank(ref.GUID.text()) && ref.Number) {
        std::vector<runtimePartitionMatch*> byNumber;
        for (auto& m : found)
            if (m.partition.PartitionNumber == ref.Number) byNumber.push_back(&m);
        if (byNumber.size() == 1) return std::move(*byNumber.front());
    }
    return fail(multiplePartitions());
}

Result<runtimePartitionMatch> runtimeLocatePartitionByStableIdentity(const PartitionStableRef& ref) {
    TRY(validatePartitionStableRef(ref));
    auto disks = TRY(QueryAllDisks());
    // Also true for an empty disk list, so "no disks" and "no disk with a number" give the same
    // answer.
    if (std::none_of(disks.begin(), disks.end(), [](const DiskInfo& d) { return d.Number.has_value(); }))
        return fail(diskNotFound());
    auto found = TRY(matchOnDisks(disks, ref, runtimeLocatePartitionInPartitions));
    return chooseWinPEPartitionMatch(std::move(found), ref);
}

}  // namespace

// One rule for identities: the one a partition GUID is compared by.
std::string normalizeIdentity(std::string_view id) { return PartitionGuid::parse(id).key(); }

// The recorded ID is tried against both live fields, because diskIDFromDisk may have taken it from
// either.
bool diskIDMatches(const DiskInfo& disk, std::string_view diskID) {
    const std::string wanted = normalizeIdentity(diskID);
    // Without this, an ID that normalizes to nothing would equal a live GUID or unique ID that
    // does the same.
    if (wanted.empty()) return false;
    if (disk.Guid && normalizeIdentity(*disk.Guid) == wanted) return true;
    return disk.UniqueId && normalizeIdentity(*disk.UniqueId) == wanted;
}

// The GUID comes first and the unique ID stands in when it is absent or blank, as on an MBR disk,
// which has no disk GUID. The text is returned untrimmed.
std::string diskIDFromDisk(const DiskInfo& disk) {
    if (disk.Guid && !isBlank(*disk.Guid)) return *disk.Guid;
    if (disk.UniqueId && !isBlank(*disk.UniqueId)) return *disk.UniqueId;
    return "";
}

// A disk with 512-byte logical and 4096-byte physical sectors gives 4096. References filled here
// and live disks both use this function, so the two values are comparable.
uint32_t runtimeDiskSectorSize(const DiskInfo& disk) {
    return std::max(disk.LogicalSectorSize.value_or(0), disk.PhysicalSectorSize.value_or(0));
}

bool runtimeDiskPathIsPhysicalDrive(std::string_view path) {
    std::string_view s = trimSpace(path);
    if (s.starts_with("\\\\.\\") || s.starts_with("\\\\?\\")) s.remove_prefix(4);
    constexpr std::string_view prefix = "PhysicalDrive";
    // The strict length test demands at least one character after the prefix; all_of is true for
    // an empty range, so a bare "PhysicalDrive" would otherwise pass. "\\.\physicaldrive12" leaves
    // "12" and is accepted, "PhysicalDrive1a" is not.
    if (s.size() <= prefix.size() || !equalFoldAscii(s.substr(0, prefix.size()), prefix)) return false;
    const std::string_view digits = s.substr(prefix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsStableRuntimeDiskPath(std::string_view path) { return !isBlank(path) && !runtimeDiskPathIsPhysicalDrive(path); }

Status validatePartitionStableRef(const PartitionStableRef& ref) { return validateReference(ref.Disk, ref.Size); }

Status validateUnallocatedStableRef(const UnallocatedStableRef& ref) { return validateReference(ref.Disk, ref.Size); }

bool runtimeVerifyOnlineDiskIdentity(const DiskInfo& disk, const PartitionStableRef& ref) {
    return diskMatchesIdentity(disk, ref.Disk, PathRule::AnyPath);
}

bool runtimeDiskMatchesStableIdentity(const DiskInfo& disk, const DiskRef& ref) {
    return diskMatchesIdentity(disk, ref, PathRule::StablePathOnly);
}

Result<runtimePartitionMatch> LocatePartitionByRuntimeIdentity(const PartitionStableRef& ref) {
    // If the environment cannot be determined, the search fails with that error, since the two
    // modes apply different matching rules.
    const bool inWinPE = TRY(IsRunningInWinPE());
    return inWinPE ? runtimeLocatePartitionByStableIdentity(ref) : runtimeLocatePartitionOnline(ref);
}

Result<runtimeUnallocatedMatch> LocateUnallocatedByRuntimeIdentity(const UnallocatedStableRef& ref) {
    TRY(validateUnallocatedStableRef(ref));
    const bool inWinPE = TRY(IsRunningInWinPE());
    auto disks = TRY(QueryAllDisks());
    std::vector<DiskInfo> candidates;
    for (auto& disk : disks) {
        const bool candidate = inWinPE ? disk.Number.has_value() : runtimeDiskMatchesStableIdentity(disk, ref.Disk);
        if (candidate) candidates.push_back(std::move(disk));
    }
    // Only the WinPE search reports a missing disk here. On a running Windows an empty candidate
    // list falls through and ends as "unallocated space not found".
    if (inWinPE && candidates.empty()) return fail(diskNotFound());

    std::vector<runtimeUnallocatedMatch> found;
    for (const auto& disk : candidates) {
        // Matters outside WinPE, where candidates are chosen by identity and may lack a number.
        if (!disk.Number) continue;
        auto partitions = QueryPartitionsByDiskNumber(*disk.Number);
        if (!partitions)
            return fail(errorf("query partitions by disk number %d: %w", *disk.Number, partitions.error()));
        std::vector<MSFTPartitionInfo> extents;
        // The entries come from CompletePartitions, not straight from the query result. Since the
        // extent must match exactly, free space that has grown or shrunk since it was recorded is
        // not found.
        for (auto& entry : CompletePartitions(&disk, *partitions))
            if (partitionIsUnallocated(entry) && sameExtent(entry, ref.Offset, ref.Size))
                extents.push_back(std::move(entry));
        // Two matches on one disk are reported with the disk number; matches spread over several
        // disks are caught after the loop.
        if (extents.size() > 1)
            return fail(errorf("multiple unallocated spaces match runtime identity on disk %d", *disk.Number));
        if (extents.size() == 1) found.push_back(runtimeUnallocatedMatch{disk, std::move(extents.front())});
    }
    if (found.size() > 1) return fail(Error::make("multiple unallocated spaces match runtime identity"));
    if (found.empty()) return fail(errorf("unallocated space %w", errNotFoundByRuntimeIdentity));
    return std::move(found.front());
}

Result<PartitionStableRef> partitionStableRefFromPartition(const MSFTPartitionInfo& partition) {
    // An offset of 0 is accepted and only an absent one fails, whereas a size of 0 is treated like
    // an absent size.
    if (!partition.Offset) return fail(Error::make("partition offset is empty"));
    if (partition.Size.value_or(0) == 0) return fail(Error::make("partition size is empty"));
    PartitionStableRef ref;
    // The number is the only disk field set here; identity, path, size and sector size are left to
    // partitionStableRefWithDiskIdentity.
    ref.Disk.Number = partition.DiskNumber;
    ref.Number = partition.PartitionNumber;
    ref.GUID = PartitionGuid::parse(partition.Guid ? trimSpace(*partition.Guid) : "");
    ref.Offset = *partition.Offset;
    ref.Size = *partition.Size;
    return ref;
}

Result<PartitionStableRef> partitionStableRefFromCurrentPartition(const MSFTPartitionInfo& partition) {
    PartitionStableRef ref = TRY(partitionStableRefFromPartition(partition));
    // Checked after the conversion, so a missing offset or size is reported first. The disk lookup
    // below needs this number.
    if (!partition.DiskNumber) return fail(Error::make("partition disk number is empty"));
    const DiskInfo disk = TRY(queryDiskByNumber(*partition.DiskNumber));
    return partitionStableRefWithDiskIdentity(std::move(ref), disk);
}

// Values already recorded win over the live ones. What the live disk lacks stays blank or zero,
// and validatePartitionStableRef may then reject the reference.
PartitionStableRef partitionStableRefWithDiskIdentity(PartitionStableRef ref, const DiskInfo& disk) {
    if (isBlank(ref.Disk.ID)) ref.Disk.ID = diskIDFromDisk(disk);
    if (isBlank(ref.Disk.Path) && disk.Path) ref.Disk.Path = std::string(trimSpace(*disk.Path));
    if (ref.Disk.Size == 0) ref.Disk.Size = disk.Size.value_or(0);
    if (ref.Disk.SectorSize == 0) ref.Disk.SectorSize = runtimeDiskSectorSize(disk);
    if (!ref.Disk.Number) ref.Disk.Number = disk.Number;
    return ref;
}

DiskRef diskRefFromDisk(const DiskInfo& disk) {
    // The path is kept untrimmed, which does not affect matching because samePath trims both
    // sides.
    return DiskRef{diskIDFromDisk(disk), disk.Path.value_or(""), disk.Size.value_or(0), runtimeDiskSectorSize(disk),
                   disk.Number};
}

PartitionGuid partitionGuidOf(const MSFTPartitionInfo& partition) {
    return PartitionGuid::parse(partition.Guid.value_or(""));
}

}  // namespace orlix::engine
