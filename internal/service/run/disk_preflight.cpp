/*
 * Checks the partition tables of the disks that a plan's move steps will rewrite. A new run
 * reaches a disk through the partition that each move names, a resumed run through the plan's disk
 * identifier. Both end in checkDisk, which hands on the disk's number and sector size and puts the
 * number in front of a failure. The first failure ends the check.
 */
#include "internal/service/run/disk_preflight.h"

#include <memory>
#include <set>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/engine/v1/move_partition_gpt.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/platform/platform.h"
#include "internal/service/run/local_volume_lock.h"

namespace orlix::service {

namespace {

Status checkDiskTable(uint32_t number, uint32_t sectorSize) {
    // The GPT header is in the second sector, at byte 512 or 4096 depending on this size.
    // checkDisk turns a missing size into 0, which is refused before the device is opened.
    if (sectorSize == 0) return fail(Error::make("disk logical sector size is empty"));
    auto opened =
        platform::platform().devices().openDisk(format("\\\\.\\PhysicalDrive%d", number), platform::DeviceAccess::Read);
    if (!opened) return fail(errorf("open physical disk: %w", opened.error()));
    std::unique_ptr<platform::DiskDevice> disk = std::move(*opened);
    return engine::checkGPTDiskTable(*disk, sectorSize);
}

// `disk` has a number.
Status checkDisk(const engine::DiskInfo& disk) {
    if (Status s = checkDiskTable(*disk.Number, disk.LogicalSectorSize.value_or(0)); !s)
        return fail(errorf("disk %d failed the GPT check: %w", *disk.Number, s.error()));
    return ok();
}

}  // namespace

bool operationStepRewritesGPT(const models::SystemExpandPlanStep& step) {
    return models::isMoveStepType(step.Type);
}

Status checkOperationPlanDisks(const models::SystemExpandPlan& plan) {
    std::set<uint32_t> checked;
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        if (!operationStepRewritesGPT(plan.Steps[i])) continue;
        // Located as it is before the plan runs, as the move will find it.
        const locatedPreflightPartition located = TRY(locateOperationPreflightStepPartition(plan, i));
        const engine::DiskInfo* disk = located.layout.Disk.get();
        if (disk == nullptr || !disk->Number) return fail(Error::make("matched disk number is empty"));
        // Moves on disks 0, 0 and 1 give two checks, since insert reports a repeated number as not
        // new.
        if (checked.insert(*disk->Number).second) TRY(checkDisk(*disk));
    }
    return ok();
}

Status checkResumedOperationPlanDisk(const models::SystemExpandPlan& plan, size_t firstUnfinished) {
    bool rewrites = false;
    for (size_t i = firstUnfinished; i < plan.Steps.size(); ++i) rewrites |= operationStepRewritesGPT(plan.Steps[i]);
    // With no move left the disks are not queried, so an absent disk is no failure here.
    if (!rewrites) return ok();
    for (const engine::DiskInfo& disk : TRY(engine::QueryAllDisks()))
        if (disk.Number && engine::diskIDMatches(disk, plan.DiskID)) return checkDisk(disk);
    return fail(errorf("disk %s is not present", plan.DiskID));
}

}  // namespace orlix::service
