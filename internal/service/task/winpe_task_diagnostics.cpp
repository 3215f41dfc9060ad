#include "internal/service/task/winpe_task_diagnostics.h"

#include <algorithm>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/winpe_boot.h"
#include "internal/platform/platform.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

using engine::DiskInfo;
using engine::MSFTPartitionInfo;
using models::WinPETaskRuntimeDisk;
using models::WinPETaskRuntimePartition;

std::optional<models::WinPETaskDiagnostics> buildWinPETaskDiagnostics(const winPETaskDiagnosticsInput* result,
                                                                      const Error* taskErr) {
    if (result == nullptr || taskErr == nullptr) return std::nullopt;

    models::WinPETaskDiagnostics d;
    // The last progress names the stage that was under way; the result's own
    // stage may lag behind it.
    d.FailureStage = result->Stage;
    if (result->LastProgress && !trimSpace(result->LastProgress->Stage).empty())
        d.FailureStage = result->LastProgress->Stage;
    d.JournalPath = std::string(trimSpace(result->JournalPath));
    d.ErrorChain = flattenErrorChain(taskErr);
    d.LastProgress = result->LastProgress;

    winPETaskRuntimeDiagnostics runtime = collectWinPETaskRuntimeDiagnostics();
    d.Runtime = std::move(runtime.Runtime);
    d.RuntimeDisks = std::move(runtime.Disks);
    d.CollectionErrors = std::move(runtime.Errors);
    return d;
}

namespace {

// The larger of the logical (when above 0) and physical sector sizes.
std::optional<uint32_t> runtimeDiskSectorSize(const DiskInfo& disk) {
    uint32_t size = 0;
    if (disk.LogicalSectorSize && *disk.LogicalSectorSize > 0) size = *disk.LogicalSectorSize;
    if (disk.PhysicalSectorSize) size = std::max(size, *disk.PhysicalSectorSize);
    if (size == 0) return std::nullopt;
    return size;
}

WinPETaskRuntimeDisk summarizeRuntimeDisk(const DiskInfo& disk) {
    WinPETaskRuntimeDisk out;
    out.DiskID = systemExpandDiskIDValue(&disk);
    out.DiskPath = std::string(trimSpace(disk.Path.value_or("")));
    out.PartitionStyle = std::string(trimSpace(disk.PartitionStyleText));
    out.DiskNumber = disk.Number;
    out.DiskSize = disk.Size;
    out.DiskSectorSize = runtimeDiskSectorSize(disk);
    if (!disk.Number) return out;

    auto partitions = engine::QueryPartitionsByDiskNumber(*disk.Number);
    if (!partitions)
        out.PartitionQueryError = partitions.error().text();
    else
        out.Partitions = summarizeWinPETaskRuntimePartitions(disk, *partitions);
    return out;
}

}  // namespace

winPETaskRuntimeDiagnostics collectWinPETaskRuntimeDiagnostics() {
    winPETaskRuntimeDiagnostics out;
    platform::System& system = platform::platform().system();

    out.Runtime.SystemRoot = std::string(trimSpace(system.environment("SystemRoot").value_or("")));
    // The temp directory is informational only; an unreadable one is simply
    // left out rather than counted as a collection problem.
    if (auto temp = platform::platform().files().tempDirectory())
        out.Runtime.TempDirectory = std::string(trimSpace(*temp));

    if (auto dir = system.workingFolder())
        out.Runtime.WorkingDirectory = std::move(*dir);
    else
        out.Errors.push_back(format("query working directory: %v", dir.error()));

    if (auto exe = system.executablePath())
        out.Runtime.ExecutablePath = std::move(*exe);
    else
        out.Errors.push_back(format("query executable path: %v", exe.error()));

    if (auto inWinPE = engine::IsRunningInWinPE())
        out.Runtime.InWinPE = *inWinPE;
    else
        out.Errors.push_back(format("detect WinPE environment: %v", inWinPE.error()));

    auto disks = engine::QueryAllDisks();
    if (!disks) {
        out.Errors.push_back(format("query runtime disks: %v", disks.error()));
        return out;
    }
    out.Disks.reserve(disks->size());
    for (const DiskInfo& disk : *disks) out.Disks.push_back(summarizeRuntimeDisk(disk));
    return out;
}

std::vector<WinPETaskRuntimePartition> summarizeWinPETaskRuntimePartitions(
    const DiskInfo& disk, const std::vector<MSFTPartitionInfo>& partitions) {
    std::vector<WinPETaskRuntimePartition> out;
    for (const MSFTPartitionInfo& p : engine::CompletePartitions(&disk, partitions)) {
        WinPETaskRuntimePartition entry;
        entry.PartitionGUID = std::string(trimSpace(p.Guid.value_or("")));
        entry.IsUnallocated = p.IsUnallocated;
        entry.DriveLetter = systemExpandPartitionDriveLetterValue(p);
        entry.VolumePath = std::string(trimSpace(operationPartitionVolumePath(p)));
        entry.PartitionNumber = p.PartitionNumber;
        entry.Offset = p.Offset;
        entry.Size = p.Size;
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> flattenErrorChain(const Error* err) {
    std::vector<std::string> out;
    if (err == nullptr) return out;

    std::unordered_set<std::string> seen;
    // An error node is immutable and shared between copies, so the address of
    // its text identifies it. A node met again has had its whole chain walked
    // already, so skipping it changes nothing in the list but keeps a chain
    // that joins the same errors over and over from being walked
    // exponentially often.
    std::unordered_set<const std::string*> walked;
    // An explicit stack instead of recursion: chains have no depth limit.
    std::vector<const Error*> pending{err};
    while (!pending.empty()) {
        const Error* e = pending.back();
        pending.pop_back();
        if (!walked.insert(&e->text()).second) continue;
        std::string text(trimSpace(e->text()));
        if (!text.empty() && seen.insert(text).second) out.push_back(std::move(text));
        const std::vector<Error>& causes = e->causes();
        for (auto it = causes.rbegin(); it != causes.rend(); ++it) pending.push_back(&*it);
    }
    return out;
}

}  // namespace orlix::service
