/*
 * Checks the GPT of the disks a plan will rewrite before any step touches them. A fresh plan finds
 * its disks through the partition each move step names, while a resumed one looks for the plan's
 * disk by its identity. Both then open the disk for reading and hand it to the engine's table
 * check, and the first failure ends the preflight.
 */
#include "internal/service/disk_preflight.h"

#include <memory>
#include <set>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/move_partition_gpt.h"
#include "internal/platform/platform.h"
#include "internal/service/local_volume_lock.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::service {

namespace {

Status checkDisk(uint32_t number, uint32_t sectorSize) {
    auto opened =
        platform::platform().devices().openDisk(format("\\\\.\\PhysicalDrive%d", number), platform::DeviceAccess::Read);
    if (!opened) return fail(errorf("open physical disk: %w", opened.error()));
    std::unique_ptr<platform::DiskDevice> disk = std::move(*opened);
    // The reader is declared after the disk, so the handle outlives it.
    engine::PlatformReader reader(*disk);
    return engine::checkGPTDiskTable(reader, sectorSize);
}

}  // namespace

// Only the two move steps count here; a plan without them passes both checks with no disk opened.
bool operationStepRewritesGPT(const models::SystemExpandPlanStep& step) {
    return step.Type == models::StepTypeMovePartitionLeft || step.Type == models::StepTypeMovePartitionRight;
}

Status checkOperationPlanDisks(const models::SystemExpandPlan& plan) {
    std::set<uint32_t> checked;
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        if (!operationStepRewritesGPT(plan.Steps[i])) continue;
        // Located as it is before the plan runs, as the move will find it.
        const locatedPreflightPartition located = TRY(locateOperationPreflightStepPartition(plan, i));
        const engine::DiskInfo* disk = located.layout.Disk.get();
        if (disk == nullptr || !disk->Number) return fail(Error::make("matched disk number is empty"));
        const uint32_t number = *disk->Number;
        // Several moves on one disk check its table once, yet each step's partition is still
        // located first, so one that cannot be found fails the plan.
        if (!checked.insert(number).second) continue;
        const uint32_t sectorSize = disk->LogicalSectorSize.value_or(0);
        // A missing sector size and a reported 0 are treated alike: the table cannot be read
        // without it.
        if (sectorSize == 0)
            return fail(
                errorf("disk %d failed the GPT check: %w", number, Error::make("disk logical sector size is empty")));
        if (Status s = checkDisk(number, sectorSize); !s)
            return fail(errorf("disk %d failed the GPT check: %w", number, s.error()));
    }
    return ok();
}

Status checkResumedOperationPlanDisk(const models::SystemExpandPlan& plan, size_t firstUnfinished) {
    bool rewrites = false;
    // Finished steps are ignored. With firstUnfinished equal to the step count the loop never
    // runs, and the result is ok without querying disks.
    for (size_t i = firstUnfinished; i < plan.Steps.size(); ++i) rewrites |= operationStepRewritesGPT(plan.Steps[i]);
    if (!rewrites) return ok();
    for (const engine::DiskInfo& disk : TRY(engine::QueryAllDisks())) {
        // A disk without a number is skipped even if its identity would match, since the device
        // path is built from the number.
        if (!disk.Number || !engine::diskIDMatches(disk, plan.DiskID)) continue;
        const uint32_t sectorSize = disk.LogicalSectorSize.value_or(0);
        if (sectorSize == 0)
            return fail(errorf("disk %d failed the GPT check: %w", *disk.Number,
                               Error::make("disk logical sector size is empty")));
        if (Status s = checkDisk(*disk.Number, sectorSize); !s)
            return fail(errorf("disk %d failed the GPT check: %w", *disk.Number, s.error()));
        return ok();
    }
    // Reached when no numbered disk matches: a pending move must not pass unchecked.
    return fail(errorf("disk %s is not present", plan.DiskID));
}

}  // namespace orlix::service
