/*
 * Grows a partition to a requested total size in two layers. The outer call finds the partition
 * again on the live disk, works out the growth from the size it has now and hands that fresh
 * record to the inner call. The inner call checks the record, asks the provider for its supported
 * range and then resizes. The checks all come before the resize, so a refusal leaves the disk as
 * it was.
 */
#include "internal/engine/v1/extend_partition.h"

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::engine {

namespace {

// Equal sizes are refused too, so the unsigned subtraction made after this check cannot wrap and
// gives at least 1.
Status checkTargetLarger(uint64_t targetSize, uint64_t currentSize) {
    if (targetSize <= currentSize)
        return fail(errorf("target size %d must be larger than current size %d", targetSize, currentSize));
    return ok();
}

}  // namespace

void ExtendPartitionResult::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("diskNumber", DiskNumber);
    w.field("partitionNumber", PartitionNumber);
    w.fieldOmitEmpty("partitionGUID", PartitionGUID);
    w.field("originalSize", OriginalSize);
    w.field("finalSize", FinalSize);
    w.field("extendBytes", ExtendBytes);
    w.fieldIfPresent("supportedSize", SupportedSize);
    w.endObject();
}

Result<MSFTPartitionInfo> locateExtendPartition(const MSFTPartitionInfo& partition) {
    const PartitionStableRef ref = TRY(partitionStableRefFromCurrentPartition(partition));
    runtimePartitionMatch match = TRY(LocatePartitionByRuntimeIdentity(ref));
    return std::move(match.partition);
}

Result<ExtendPartitionResult> ExtendPartitionToSize(const MSFTPartitionInfo& partition, uint64_t targetSize) {
    const MSFTPartitionInfo current = TRY(locateExtendPartition(partition));
    // A missing size and a size of zero are treated alike; getting past this line also makes the
    // dereferences of Size below valid.
    if (current.Size.value_or(0) == 0) return fail(Error::make("partition size is empty"));
    TRY(checkTargetLarger(targetSize, *current.Size));
    // Against the size found now: earlier steps may have changed it since planning.
    return extendPartitionToSize(current, targetSize, targetSize - *current.Size);
}

// extendBytes is only recorded in the result, not compared with the sizes, so the caller must pass
// the target size minus the current one: growing 100 bytes to 150 takes 50.
Result<ExtendPartitionResult> extendPartitionToSize(const MSFTPartitionInfo& partition, uint64_t targetSize,
                                                    uint64_t extendBytes) {
    if (!partition.DiskNumber) return fail(Error::make("partition disk number is empty"));
    if (!partition.PartitionNumber) return fail(Error::make("partition number is empty"));
    // Repeated from the outer call because the header also offers this function directly, with a
    // record that went through no check.
    if (partition.Size.value_or(0) == 0) return fail(Error::make("partition size is empty"));
    TRY(checkTargetLarger(targetSize, *partition.Size));
    const uint32_t diskNumber = *partition.DiskNumber;
    const uint32_t partitionNumber = *partition.PartitionNumber;

    Result<PartitionSupportedSize> supported = QueryPartitionSupportedSizeByOle(diskNumber, partitionNumber);
    if (!supported) return fail(errorf("query partition supported size: %w", supported.error()));
    // Both bounds are inclusive: in a range of [100, 500] the targets 100 and 500 pass, 501 is
    // refused.
    if (targetSize < supported->SizeMin || targetSize > supported->SizeMax)
        return fail(errorf("target size %d is outside supported range [%d, %d]", targetSize, supported->SizeMin,
                           supported->SizeMax));
    TRY(ResizePartition(diskNumber, partitionNumber, targetSize));

    ExtendPartitionResult result;
    result.DiskNumber = diskNumber;
    result.PartitionNumber = partitionNumber;
    result.PartitionGUID = partition.Guid.value_or("");
    result.OriginalSize = *partition.Size;
    result.FinalSize = targetSize;
    result.ExtendBytes = extendBytes;
    result.SupportedSize = *std::move(supported);
    return result;
}

}  // namespace orlix::engine
