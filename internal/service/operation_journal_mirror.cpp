/*
 * Picks and finds the place of a second journal record for plans that move the volume holding the
 * journal. chooseOperationJournalMirror takes a volume that no step touches, the plan's own disk
 * first; findOperationJournalMirrors searches the volumes of the disks without needing a plan.
 * Both build the path with mirrorPathOn, so the search looks where the choice pointed. A disk
 * whose partitions cannot be queried is passed over in both.
 */
#include "internal/service/operation_journal_mirror.h"

#include <algorithm>
#include <set>

#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/platform/platform.h"
#include "internal/service/operation_journal.h"

namespace orlix::service {

namespace {

// "C" for "C:\..." paths, empty for any other form.
std::string driveLetterOf(std::string_view path) {
    const std::string volume = winpath::volumeName(trimSpace(path));
    // The letter comes back in lower case, so "C:\data" and "c:\" both give "c" and can be
    // compared with ==.
    if (volume.size() == 2 && volume[1] == ':') return asciiLower(volume.substr(0, 1));
    return "";
}

// `letter` must not be empty: a GUID access path has no drive letter, so it gives an empty string
// too and would match.
bool hasLetterRoot(const engine::MSFTPartitionInfo& p, std::string_view letter) {
    return std::any_of(p.AccessPaths.begin(), p.AccessPaths.end(),
                       [&](const std::string& path) { return driveLetterOf(path) == letter; });
}

// The volume's GUID path, which stays the same whatever letters WinPE gives.
std::optional<std::string> volumeRoot(const engine::MSFTPartitionInfo& p) {
    for (const std::string& path : p.AccessPaths) {
        const std::string_view t = trimSpace(path);
        // The prefix is 11 characters long, and something must follow the brace.
        if (t.size() > 11 && equalFoldAscii(t.substr(0, 11), "\\\\?\\Volume{")) return std::string(t);
    }
    return std::nullopt;
}

// Whether `volume` ("c:", "\\?\volume{...}", lower case) is one of the
// partition's access paths: the journal itself seen under another name.
bool holdsVolume(const engine::MSFTPartitionInfo& p, std::string_view volume) {
    return std::any_of(p.AccessPaths.begin(), p.AccessPaths.end(), [&](const std::string& path) {
        return asciiLower(winpath::volumeName(trimSpace(path))) == volume;
    });
}

std::string mirrorPathOn(std::string_view root) {
    return winpath::join({root, operationJournalDataFolder, operationJournalFileName});
}

// Disk numbers, the plan's own first.
std::vector<uint32_t> diskOrder(uint32_t first) {
    // The first disk is in the list before the query, so it is tried even when the query fails.
    // With `first` 1 and disks 0, 1 and 2, the order is 1, 0, 2.
    std::vector<uint32_t> order{first};
    if (auto disks = engine::QueryAllDisks())
        for (const engine::DiskInfo& d : *disks)
            if (d.Number && *d.Number != first) order.push_back(*d.Number);
    return order;
}

}  // namespace

std::optional<std::string> chooseOperationJournalMirror(const models::SystemExpandPlan& plan,
                                                        std::string_view journalPath) {
    const std::string letter = driveLetterOf(journalPath);
    std::set<std::string> touched;
    bool movesJournalVolume = false;
    for (const models::SystemExpandPlanStep& step : plan.Steps) {
        touched.insert(engine::normalizeIdentity(step.PartitionGUID));
        // A journal path without a letter cannot be matched to a step: assume the worst.
        if (models::isMoveStepType(step.Type) && (letter.empty() || driveLetterOf(step.DriveLetter + "\\") == letter))
            movesJournalVolume = true;
    }
    if (!movesJournalVolume) return std::nullopt;

    for (uint32_t disk : diskOrder(plan.DiskNumber)) {
        auto partitions = engine::QueryPartitionsByDiskNumber(disk);
        if (!partitions) continue;
        for (const engine::MSFTPartitionInfo& p : *partitions) {
            // A partition without a GUID cannot be compared with those the steps touch, so it is
            // not used.
            if (!p.Guid || touched.contains(engine::normalizeIdentity(*p.Guid))) continue;
            if (!letter.empty() && hasLetterRoot(p, letter)) continue;
            if (auto root = volumeRoot(p)) return mirrorPathOn(*root);
        }
    }
    // No suitable volume gives the same empty answer as a plan that needs no mark, so the caller
    // cannot tell the two apart by it.
    return std::nullopt;
}

std::vector<std::string> findOperationJournalMirrors(std::string_view journalPath) {
    std::vector<std::string> found;
    const std::string journalVolume = asciiLower(winpath::volumeName(trimSpace(journalPath)));
    auto disks = engine::QueryAllDisks();
    // An empty list can therefore mean that nothing was found or that the disks could not be
    // queried.
    if (!disks) return found;
    platform::FileSystem& files = platform::platform().files();
    for (const engine::DiskInfo& d : *disks) {
        if (!d.Number) continue;
        auto partitions = engine::QueryPartitionsByDiskNumber(*d.Number);
        if (!partitions) continue;
        for (const engine::MSFTPartitionInfo& p : *partitions) {
            auto root = volumeRoot(p);
            if (!root || holdsVolume(p, journalVolume)) continue;
            std::string path = mirrorPathOn(*root);
            // Only the file's presence is tested here; its content is not read.
            if (files.stat(path)) found.push_back(std::move(path));
        }
    }
    return found;
}

// The outcome of both removals is dropped, so the caller is not told when a file stays.
void removeOperationJournalFiles(std::string_view path) {
    platform::FileSystem& files = platform::platform().files();
    (void)files.remove(path);
    (void)files.remove(std::string(path) + ".bak");
}

}  // namespace orlix::service
