/*
 * Checks that a request carries enough to identify a disk and a partition or extent before
 * anything is searched for with it. The functions read only the record they are given and stop at
 * the first failing field, so a request with several faults reports one at a time. Either a disk
 * ID or a disk path is enough.
 */
#include "internal/service/plan/operation_validation.h"

#include "internal/base/format.h"
#include "internal/service/plan/planning_text.h"

namespace orlix::service {

Status validatePartitionOperationStableFields(const PartitionRef& partition) {
    const DiskRef& disk = partition.Disk;
    if (isBlank(disk.ID) && isBlank(disk.Path)) return fail(Error::make("diskID or diskPath is required"));
    if (disk.Size == 0) return fail(Error::make("diskSize is required"));
    if (disk.SectorSize == 0) return fail(Error::make("diskSectorSize is required"));
    if (partition.Number && *partition.Number == 0)
        return fail(Error::make("partitionNumber must be greater than zero"));
    if (partition.Size == 0) return fail(Error::make("originalSize is required"));
    return ok();
}

Status validateNamedPartitionOperationStableFields(std::string_view name, const PartitionRef& partition) {
    auto checked = validatePartitionOperationStableFields(partition);
    if (checked || isBlank(name)) return checked;
    return fail(errorf("%s %w", name, checked.error()));
}

Status validateNamedUnallocatedSnapshotStableFields(std::string_view name, const PartitionRef& extent) {
    // The prefix carries its own space, so the formats below add none: the name " source " gives
    // "source size is required" and a blank name gives "size is required".
    const std::string prefix = isBlank(name) ? std::string() : std::string(trimSpace(name)) + " ";
    const DiskRef& disk = extent.Disk;
    if (isBlank(disk.ID) && isBlank(disk.Path)) return fail(errorf("%sdiskID or diskPath is required", prefix));
    if (disk.Size == 0) return fail(errorf("%sdiskSize is required", prefix));
    if (disk.SectorSize == 0) return fail(errorf("%sdiskSectorSize is required", prefix));
    // The offset is not tested, so an extent at offset 0 passes.
    if (extent.Size == 0) return fail(errorf("%ssize is required", prefix));
    return ok();
}

}  // namespace orlix::service
