/*
 * Tries out the volume locks that a plan's moves and deletes will need and puts the outcome in the
 * journal. Each such step is traced to the earliest step naming the same partition, and that one
 * is looked up on the current disks. The partition found is refused when protected, else turned
 * into a lock path and locked unless the pass already holds that path. Handles stay open until the
 * pass ends, so steps on one volume share a lock. The first failure ends the pass and is the last
 * entry of the results.
 */
#include "internal/service/run/local_volume_lock.h"

#include <cctype>
#include <memory>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/volume_control.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "internal/service/run/operation_steps.h"
#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/runtime_partition_identity.h"
#include "internal/service/plan/system_expand_eligibility.h"

namespace orlix::service {

namespace {

using models::SystemExpandPlanStep;

// Gives spellings of one path the same key: "d:\" and "D:" both become "D:". The key only finds
// repeats; the lock is taken on the path as it was found.
std::string lockKey(std::string_view path) {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return asciiUpper(path);
}

std::string letterPath(uint16_t letter) {
    // The value is narrowed to one char below, so anything above 0x7f is turned away instead of
    // being cut down to another character. 0x64 ('d') gives "D:".
    if (letter == 0 || letter > 0x7f) return "";
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":";
}

}  // namespace

bool operationStepRequiresVolumeLock(const SystemExpandPlanStep& step) {
    return models::isMoveStepType(step.Type) || step.Type.is(models::StepType::DeleteSourcePartition);
}

Status recordLocalOperationVolumeLockResults(const models::SystemExpandPlan& plan, operationJournalWriter& journal) {
    localVolumeLockCollection collected = collectLocalOperationVolumeLockResults(plan);
    const Error* lockErr = collected.error ? &*collected.error : nullptr;
    // Written before the lock error is looked at, so the journal also holds the locks that worked
    // before a failure. If this write fails, its error is returned in place of the lock error.
    TRY(journal.RecordLocalVolumeLockResults(collected.results, lockErr));
    if (!lockErr) return ok();
    TRY(journal.MarkOperationFailed(lockErr));
    return fail(*lockErr);
}

localVolumeLockCollection collectLocalOperationVolumeLockResults(const models::SystemExpandPlan& plan) {
    localVolumeLockCollection out;
    // Destroyed most recent first when this returns, which releases the locks.
    std::vector<std::unique_ptr<engine::VolumeHandle>> held;
    std::set<std::string> lockedKeys;
    // Records the failing step and sets the error, but does not leave the loop: each caller must
    // break after it. The text is taken before `err` is moved away.
    auto stop = [&](OperationJournalVolumeLock result, Error err) {
        result.Status = "failed";
        result.Error = err.text();
        out.results.push_back(std::move(result));
        out.error = std::move(err);
    };
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        const SystemExpandPlanStep& step = plan.Steps[i];
        if (!operationStepRequiresVolumeLock(step)) continue;
        OperationJournalVolumeLock result;
        result.StepIndex = step.Index;
        result.StepType = step.Type.text();
        // The plan's GUID stands in until the partition is located, so a failed lookup still names
        // one; the GUID read from the disk replaces it below.
        result.PartitionGUID = std::string(trimSpace(step.PartitionGUID));

        auto located = locateOperationPreflightStepPartition(plan, i);
        if (!located) {
            stop(std::move(result), located.error());
            break;
        }
        const engine::MSFTPartitionInfo& partition = located->partition;
        if (systemExpandPartitionProtected(&located->layout, partition)) {
            stop(std::move(result),
                 errorf("partition %d is system or protected", partition.PartitionNumber.value_or(0)));
            break;
        }
        if (partition.Guid && !trimSpace(*partition.Guid).empty())
            result.PartitionGUID = std::string(trimSpace(*partition.Guid));
        result.VolumePath = operationPartitionLockPath(partition);
        if (result.VolumePath.empty()) {
            stop(std::move(result),
                 errorf("partition %d has no lockable volume path", partition.PartitionNumber.value_or(0)));
            break;
        }
        const std::string key = lockKey(result.VolumePath);
        // The handle from the earlier step is still open in `held`, so no second lock is asked
        // for. Two steps on D: give "locked" and then "already_locked".
        if (lockedKeys.contains(key)) {
            result.Status = "already_locked";
            out.results.push_back(std::move(result));
            continue;
        }
        auto handle = engine::LockVolume(result.VolumePath);
        if (!handle) {
            stop(std::move(result), handle.error());
            break;
        }
        held.push_back(std::move(*handle));
        lockedKeys.insert(key);
        result.Status = "locked";
        out.results.push_back(std::move(result));
    }
    while (!held.empty()) held.pop_back();
    return out;
}

Result<locatedPreflightPartition> locateOperationPreflightStepPartition(const models::SystemExpandPlan& plan,
                                                                        size_t stepIndex) {
    return locateCurrentOperationStepPartition(operationPreflightStepSnapshot(plan, stepIndex));
}

SystemExpandPlanStep operationPreflightStepSnapshot(const models::SystemExpandPlan& plan, size_t stepIndex) {
    if (stepIndex >= plan.Steps.size()) return {};
    const SystemExpandPlanStep& step = plan.Steps[stepIndex];
    // If step 0 shrinks a partition and step 2 moves it, index 2 gives step 0. The whole earlier
    // step is returned, so its type and index are not those of the step asked for; the lock pass
    // reads these from the plan itself.
    for (size_t i = 0; i < stepIndex; ++i)
        if (operationStepsReferenceSamePartition(plan.Steps[i], step)) return plan.Steps[i];
    return step;
}

bool operationStepsReferenceSamePartition(const SystemExpandPlanStep& left, const SystemExpandPlanStep& right) {
    if (!operationStepsSameDiskScope(left, right)) return false;
    // Two GUIDs settle the matter even when the numbers agree. The number counts only when a GUID
    // is missing, and 0 means unset, so two steps without GUID or number do not match.
    if (!trimSpace(left.PartitionGUID).empty() && !trimSpace(right.PartitionGUID).empty())
        return systemExpandNormalizeIdentity(left.PartitionGUID) == systemExpandNormalizeIdentity(right.PartitionGUID);
    return left.PartitionNumber != 0 && left.PartitionNumber == right.PartitionNumber;
}

bool operationStepsSameDiskScope(const SystemExpandPlanStep& left, const SystemExpandPlanStep& right) {
    const std::string_view leftID = trimSpace(left.DiskID), rightID = trimSpace(right.DiskID);
    if (!leftID.empty() && !rightID.empty())
        return systemExpandNormalizeIdentity(leftID) == systemExpandNormalizeIdentity(rightID);
    // An identifier on one side only counts as a different disk, even when path and number agree;
    // the same holds for the path below. The number decides only when both steps lack both, and
    // there 0 is a valid disk.
    if (leftID.empty() != rightID.empty()) return false;
    const std::string_view leftPath = trimSpace(left.DiskPath), rightPath = trimSpace(right.DiskPath);
    if (!leftPath.empty() && !rightPath.empty()) return equalFoldAscii(leftPath, rightPath);
    if (leftPath.empty() != rightPath.empty()) return false;
    return left.DiskNumber == right.DiskNumber;
}

Result<locatedPreflightPartition> locateCurrentOperationStepPartition(const SystemExpandPlanStep& step) {
    // The first lookup finds the disk and partition by the step's stable identity. The partition
    // is then found again in a fresh layout of that disk, so that the entry returned belongs to
    // the layout returned with it.
    engine::runtimePartitionMatch match = TRY(locateSystemExpandRuntimePartition(planStepStableRef(step)));
    if (!match.disk.Number) return fail(Error::make("matched disk number is empty"));
    SystemDiskLayout layout = TRY(querySystemExpandTargetDiskLayout(*match.disk.Number));
    LocatedLayoutEntry entry = TRY(locatePartitionInLayoutByRuntimeIdentity(layout, &match.disk, &match.partition));
    return locatedPreflightPartition{std::move(entry.entry), std::move(layout)};
}

// A drive letter from any source comes before every other path, so a volume with one is keyed the
// same way for each step. With access paths "\\?\Volume{...}\" and "D:\" the result is "D:",
// although it is listed second.
std::string operationPartitionLockPath(const engine::MSFTPartitionInfo& partition) {
    if (partition.Volume) {
        if (std::string p = operationDriveLetterLockPath(partition.Volume->DriveLetterText); !p.empty()) return p;
        if (partition.Volume->DriveLetter && *partition.Volume->DriveLetter != 0)
            if (std::string p = letterPath(*partition.Volume->DriveLetter); !p.empty()) return p;
    }
    if (std::string p = operationDriveLetterLockPath(partition.DriveLetterText); !p.empty()) return p;
    if (partition.DriveLetter && *partition.DriveLetter != 0)
        if (std::string p = letterPath(*partition.DriveLetter); !p.empty()) return p;
    for (const std::string& access : partition.AccessPaths)
        if (std::string p = operationDriveLetterLockPath(access); !p.empty()) return p;
    if (partition.Volume && partition.Volume->Path && !trimSpace(*partition.Volume->Path).empty())
        return std::string(trimSpace(*partition.Volume->Path));
    for (const std::string& access : partition.AccessPaths)
        if (!trimSpace(access).empty()) return std::string(trimSpace(access));
    return "";
}

// "D:/" becomes "D:\" and then "D:" before it is normalized. A result other than one capital A to
// Z gives an empty string, which lets operationPartitionLockPath go on to its next source.
std::string operationDriveLetterLockPath(std::string_view value) {
    std::string path(trimSpace(value));
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path.back() == '\\') path.pop_back();
    const std::string letter = systemExpandNormalizeDriveLetter(path);
    if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z') return letter + ":";
    return "";
}

}  // namespace orlix::service
