#include "internal/service/plan/operation_validation.h"

#include "internal/base/format.h"
#include "internal/service/plan/planning_text.h"

namespace orlix::service {

Status validatePartitionOperationStableFields(std::string_view diskID, std::string_view diskPath, uint64_t diskSize,
                                              uint32_t diskSectorSize, std::optional<uint32_t> partitionNumber,
                                              std::string_view partitionGUID, uint64_t originalOffset,
                                              uint64_t originalSize) {
    (void)partitionGUID;
    (void)originalOffset;
    if (isBlank(diskID) && isBlank(diskPath)) return fail(Error::make("diskID or diskPath is required"));
    if (diskSize == 0) return fail(Error::make("diskSize is required"));
    if (diskSectorSize == 0) return fail(Error::make("diskSectorSize is required"));
    if (partitionNumber && *partitionNumber == 0) return fail(Error::make("partitionNumber must be greater than zero"));
    if (originalSize == 0) return fail(Error::make("originalSize is required"));
    return ok();
}

Status validateNamedPartitionOperationStableFields(std::string_view name, std::string_view diskID,
                                                   std::string_view diskPath, uint64_t diskSize,
                                                   uint32_t diskSectorSize, std::optional<uint32_t> partitionNumber,
                                                   std::string_view partitionGUID, uint64_t originalOffset,
                                                   uint64_t originalSize) {
    auto checked = validatePartitionOperationStableFields(diskID, diskPath, diskSize, diskSectorSize, partitionNumber,
                                                          partitionGUID, originalOffset, originalSize);
    if (checked || isBlank(name)) return checked;
    return fail(errorf("%s %w", name, checked.error()));
}

Status validateNamedRuntimePartitionOperationFields(std::string_view name, std::string_view diskID,
                                                    std::string_view diskPath, uint64_t diskSize,
                                                    uint32_t diskSectorSize, std::optional<uint32_t> diskNumber,
                                                    std::optional<uint32_t> partitionNumber,
                                                    std::string_view partitionGUID, uint64_t originalOffset,
                                                    uint64_t originalSize) {
    (void)diskNumber;
    return validateNamedPartitionOperationStableFields(name, diskID, diskPath, diskSize, diskSectorSize,
                                                       partitionNumber, partitionGUID, originalOffset, originalSize);
}

Status validateNamedUnallocatedSnapshotStableFields(std::string_view name, std::string_view diskID,
                                                    std::string_view diskPath, uint64_t diskSize,
                                                    uint32_t diskSectorSize, uint64_t originalOffset,
                                                    uint64_t originalSize) {
    (void)originalOffset;
    const std::string prefix = isBlank(name) ? std::string() : std::string(trimSpace(name)) + " ";
    if (isBlank(diskID) && isBlank(diskPath)) return fail(errorf("%sdiskID or diskPath is required", prefix));
    if (diskSize == 0) return fail(errorf("%sdiskSize is required", prefix));
    if (diskSectorSize == 0) return fail(errorf("%sdiskSectorSize is required", prefix));
    if (originalSize == 0) return fail(errorf("%ssize is required", prefix));
    return ok();
}

}  // namespace orlix::service
