#include "internal/service/journal/operation_journal_mirror.h"

#include <algorithm>
#include <map>

#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal.h"

namespace orlix::service {

namespace {

// "c:" or "\\?\volume{...}" for a path on a volume, lower case; empty for
// any other form.
std::string volumeOf(std::string_view path) {
    std::string backslashed(trimSpace(path));
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    return asciiLower(winpath::volumeName(backslashed));
}

// The volume's GUID path, which stays the same whatever letters WinPE gives.
std::optional<std::string> volumeRoot(const engine::MSFTPartitionInfo& p) {
    for (const std::string& path : p.AccessPaths) {
        const std::string_view t = trimSpace(path);
        if (t.size() > 11 && equalFoldAscii(t.substr(0, 11), "\\\\?\\Volume{")) return std::string(t);
    }
    return std::nullopt;
}

// Whether `volume` (as volumeOf gives it) is one of the partition's access paths.
bool holdsVolume(const engine::MSFTPartitionInfo& p, std::string_view volume) {
    if (volume.empty()) return false;
    return std::any_of(p.AccessPaths.begin(), p.AccessPaths.end(),
                       [&](const std::string& path) { return volumeOf(path) == volume; });
}

std::string mirrorPathOn(std::string_view root) {
    return winpath::join({root, operationJournalDataFolder, operationJournalFileName});
}

// Disk numbers, `first` first.
std::vector<uint32_t> diskOrder(std::optional<uint32_t> first) {
    std::vector<uint32_t> order;
    if (first) order.push_back(*first);
    if (auto disks = engine::QueryAllDisks())
        for (const engine::DiskInfo& d : *disks)
            if (d.Number && d.Number != first) order.push_back(*d.Number);
    return order;
}

// What the plan does to a partition, by normalised GUID.
enum class touch { None, Resized, Replaced };

std::map<std::string, touch> planTouches(const models::SystemExpandPlan& plan) {
    std::map<std::string, touch> touched;
    for (const models::SystemExpandPlanStep& step : plan.Steps) {
        const bool replaced =
            models::isMoveStepType(step.Type) || step.Type.is(models::StepType::DeleteSourcePartition);
        touch& t = touched[engine::normalizeIdentity(step.PartitionGUID)];
        t = std::max(t, replaced ? touch::Replaced : touch::Resized);
    }
    return touched;
}

// Whether `path` is "<volume>\Orlix\operation_journal.json".
bool atMarkPlace(std::string_view path) {
    const std::string volume = volumeOf(path);
    if (volume.empty()) return false;
    const std::string tail = asciiLower(std::string(trimSpace(path)).substr(volume.size()));
    return tail == asciiLower("\\" + std::string(operationJournalDataFolder) + "\\" +
                              std::string(operationJournalFileName));
}

}  // namespace

std::optional<std::string> chooseOperationJournalMirror(const models::SystemExpandPlan& plan,
                                                        std::string_view journalPath) {
    if (std::none_of(plan.Steps.begin(), plan.Steps.end(),
                     [](const models::SystemExpandPlanStep& s) { return models::isMoveStepType(s.Type); }))
        return std::nullopt;
    const std::map<std::string, touch> touched = planTouches(plan);
    const std::string journalVolume = volumeOf(journalPath);
    std::optional<std::string> resizedOnly;
    for (uint32_t disk : diskOrder(plan.DiskNumber)) {
        auto partitions = engine::QueryPartitionsByDiskNumber(disk);
        if (!partitions) continue;
        for (const engine::MSFTPartitionInfo& p : *partitions) {
            if (!p.Guid || holdsVolume(p, journalVolume)) continue;
            auto root = volumeRoot(p);
            if (!root) continue;
            auto it = touched.find(engine::normalizeIdentity(*p.Guid));
            const touch t = it == touched.end() ? touch::None : it->second;
            if (t == touch::None) return mirrorPathOn(*root);
            if (t == touch::Resized && !resizedOnly) resizedOnly = mirrorPathOn(*root);
        }
    }
    if (resizedOnly) return resizedOnly;
    // Last, the mark's place on the journal's own volume, when the plan
    // leaves that volume in place and the journal is not there already.
    if (operationJournalIsItsOwnMark(plan, journalPath) || atMarkPlace(journalPath)) return std::nullopt;
    for (uint32_t disk : diskOrder(plan.DiskNumber)) {
        auto partitions = engine::QueryPartitionsByDiskNumber(disk);
        if (!partitions) continue;
        for (const engine::MSFTPartitionInfo& p : *partitions) {
            if (!p.Guid || !holdsVolume(p, journalVolume)) continue;
            auto root = volumeRoot(p);
            auto it = touched.find(engine::normalizeIdentity(*p.Guid));
            if (!root || (it != touched.end() && it->second == touch::Replaced)) return std::nullopt;
            return mirrorPathOn(*root);
        }
    }
    return std::nullopt;
}

bool operationJournalIsItsOwnMark(const models::SystemExpandPlan& plan, std::string_view journalPath) {
    const std::string journalVolume = volumeOf(journalPath);
    if (journalVolume.empty() || !atMarkPlace(journalPath)) return false;
    const std::map<std::string, touch> touched = planTouches(plan);
    for (uint32_t disk : diskOrder(plan.DiskNumber)) {
        auto partitions = engine::QueryPartitionsByDiskNumber(disk);
        if (!partitions) return false;
        for (const engine::MSFTPartitionInfo& p : *partitions) {
            if (!p.Guid || !holdsVolume(p, journalVolume) || !volumeRoot(p)) continue;
            auto it = touched.find(engine::normalizeIdentity(*p.Guid));
            return it == touched.end() || it->second != touch::Replaced;
        }
    }
    return false;
}

std::vector<std::string> findOperationJournalMirrors(std::string_view journalPath) {
    const std::string journalVolume = volumeOf(journalPath);
    const bool journalAtPlace = atMarkPlace(journalPath);
    std::vector<std::string> found;
    platform::FileSystem& files = platform::platform().files();
    for (uint32_t disk : diskOrder(std::nullopt)) {
        auto partitions = engine::QueryPartitionsByDiskNumber(disk);
        if (!partitions) continue;
        for (const engine::MSFTPartitionInfo& p : *partitions) {
            auto root = volumeRoot(p);
            if (!root) continue;
            std::string path = mirrorPathOn(*root);
            if (journalAtPlace && holdsVolume(p, journalVolume)) path = std::string(trimSpace(journalPath));
            // A backup alone still tells of a move: its journal was lost.
            if (files.stat(path) || files.stat(path + ".bak")) found.push_back(std::move(path));
        }
    }
    return found;
}

bool pathOnPartitionVolume(std::string_view path, std::string_view partitionGUID, std::string_view driveLetter) {
    const std::string volume = volumeOf(path);
    if (volume.empty()) return true;
    if (!driveLetter.empty() && volume == asciiLower(std::string(1, driveLetter.front()) + ":")) return true;
    const std::string guid = engine::normalizeIdentity(partitionGUID);
    auto disks = engine::QueryAllDisks();
    if (!disks) return true;
    for (const engine::DiskInfo& d : *disks) {
        if (!d.Number) continue;
        auto partitions = engine::QueryPartitionsByDiskNumber(*d.Number);
        if (!partitions) return true;
        for (const engine::MSFTPartitionInfo& p : *partitions)
            if (p.Guid && engine::normalizeIdentity(*p.Guid) == guid) return holdsVolume(p, volume);
    }
    // A partition the disks no longer show has no volume to write into, but
    // its letter may have gone to another: stay away.
    return volume.size() == 2;
}

void removeOperationJournalFiles(std::string_view path) {
    platform::FileSystem& files = platform::platform().files();
    // The backup goes for good before the record does: a backup left alone
    // by a power loss would say its record was lost in the middle of a move.
    (void)files.remove(std::string(path) + ".bak");
    (void)files.flushVolume(path);
    (void)files.remove(path);
    (void)files.flushVolume(path);
}

}  // namespace orlix::service
