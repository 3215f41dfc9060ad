// The proof that the source root belongs to the partition the plan means:
// the partition is re-found by its stable identity and one of its access
// paths (or its volume's) must name the source root.
#include "internal/engine/v1/file_migration_identity.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/file_migration_paths.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::engine {

namespace {

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// Adds nothing for a missing letter, for zero or for a value beyond ASCII. Without the upper limit
// the cast to char could turn 0x0144 into 0x44, which is "D", and name a wrong drive.
void addDriveRoot(std::vector<std::string>& out, std::optional<uint16_t> letter) {
    if (!letter || *letter == 0 || *letter > 0x7f) return;
    out.push_back(fileMigrationDriveRootFromByte(static_cast<char>(*letter)));
}

}  // namespace

// Tests the disk number for presence, not for a nonzero value, so a request naming disk 0 counts
// as having an identity.
bool fileMigrationRequestHasDiskIdentity(const FileMigrationRequest& req) {
    const DiskRef& disk = req.Source.Disk;
    return !isBlank(disk.ID) || !isBlank(disk.Path) || disk.Size != 0 || disk.SectorSize != 0 ||
           disk.Number.has_value();
}

// Here a number of 0 counts as missing, unlike the disk number above; one usable field is enough.
bool fileMigrationRequestHasPartitionIdentity(const FileMigrationRequest& req) {
    const PartitionRef& source = req.Source;
    return source.Number.value_or(0) != 0 || !isBlank(source.GUID.text()) || source.Offset != 0 || source.Size != 0;
}

// No identity at all passes unchecked, and a disk alone is refused because it does not say which
// partition is meant. Otherwise the partition is located on the live disk and its paths are
// compared with the source root.
Status validateFileMigrationSourceIdentity(const FileMigrationRequest& req, std::string_view sourceRoot) {
    const bool disk = fileMigrationRequestHasDiskIdentity(req);
    const bool partition = fileMigrationRequestHasPartitionIdentity(req);
    if (!disk && !partition) return ok();
    if (!partition) return fail(Error::make("source partition identity is required with source disk identity"));
    auto match = LocatePartitionByRuntimeIdentity(req.Source);
    if (!match) return fail(errorf("locate source partition by runtime identity: %w", match.error()));
    // A located disk without a partition number would be no match at all.
    if (!match->partition.PartitionNumber && !match->partition.Offset)
        return fail(Error::make("source partition identity could not be resolved"));
    // A failed lookup is passed on as an error here, separate from the plain mismatch refused on
    // the next line.
    const bool matches = TRY(fileMigrationPartitionRootMatches(match->partition, sourceRoot));
    if (!matches) return fail(Error::make("source root does not belong to the matched partition"));
    return ok();
}

// Access paths that yield no root are left out, so the list can be empty.
std::vector<std::string> fileMigrationPartitionRootCandidates(const MSFTPartitionInfo& partition) {
    std::vector<std::string> out;
    addDriveRoot(out, partition.DriveLetter);
    for (const std::string& path : partition.AccessPaths)
        if (auto c = fileMigrationRootCandidate(path)) out.push_back(std::move(*c));
    return out;
}

std::vector<std::string> fileMigrationVolumeRootCandidates(const MSFTVolumeInfo& volume) {
    std::vector<std::string> out;
    if (volume.Path)
        if (auto c = fileMigrationRootCandidate(*volume.Path)) out.push_back(std::move(*c));
    addDriveRoot(out, volume.DriveLetter);
    return out;
}

// The partition's own paths are tried first and the volume is queried only when none of them
// matches. A failing volume query therefore does no harm to a root already recognized by its drive
// letter.
Result<bool> fileMigrationPartitionRootMatches(const MSFTPartitionInfo& partition, std::string_view sourceRoot) {
    for (const std::string& c : fileMigrationPartitionRootCandidates(partition))
        if (sameFileMigrationPath(sourceRoot, c)) return true;
    // The volume is looked up by both numbers; if either is missing there is nothing more to
    // compare, which counts as no match.
    if (!partition.DiskNumber || !partition.PartitionNumber) return false;
    auto volume = QueryVolumeByPartition(*partition.DiskNumber, *partition.PartitionNumber);
    if (!volume) return fail(errorf("query source partition volume: %w", volume.error()));
    // The query can succeed and still find no volume, hence the second level of optional.
    if (!*volume) return false;
    for (const std::string& c : fileMigrationVolumeRootCandidates(**volume))
        if (sameFileMigrationPath(sourceRoot, c)) return true;
    return false;
}

}  // namespace orlix::engine
