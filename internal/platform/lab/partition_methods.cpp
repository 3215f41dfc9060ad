#include "internal/platform/lab/partition_methods.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace {

struct SupportedRange {
    uint64_t min = 0;
    uint64_t max = 0;
};

SupportedRange supportedRange(const DiskView& d, const PartitionView& p) {
    const uint64_t ss = d.sectorSize;
    const gpt::Header& h = *d.table()->header;
    uint64_t endLba = h.lastUsableLba + 1;
    for (const PartitionView& other : d.partitions)
        if (other.entry.firstLba > p.entry.firstLba) endLba = std::min(endLba, other.entry.firstLba);
    SupportedRange r;
    r.max = endLba > p.entry.firstLba ? (endLba - p.entry.firstLba) * ss : p.size;
    if (p.volume) {
        uint64_t used = (p.volume->usedBytes + ss - 1) / ss * ss;
        r.min = std::min(std::max(used, ss), p.size);
    } else {
        r.min = p.size;
    }
    r.max = std::max(r.max, r.min);
    return r;
}

// A method fault answers for the method, or fails the call.
std::optional<Result<MethodResult>> methodFault(const LabConfig& config, std::string_view method,
                                                std::string_view guid) {
    const FaultConfig* f = findFault(config, "method", [&](const FaultConfig& f) {
        return (f.method.empty() || equalFold(f.method, method)) &&
               (f.partitionGuid.empty() || f.partitionGuid == guid);
    });
    if (f == nullptr) return std::nullopt;
    if (!f->error.empty()) return Result<MethodResult>(fail(Error::make(f->error)));
    MethodResult r;
    r.returnValue = f->returnValue.value_or(kReturnFailed);
    r.extendedStatus = f->extendedStatus;
    if (equalFold(method, "GetSupportedSize")) r.sizeMin = r.sizeMax = 0;
    return Result<MethodResult>(r);
}

Result<PartitionLocation> locate(const LabContext& ctx, const LabConfig& config, std::string_view guid) {
    auto loc = TRY(findPartition(ctx.dir(), config, guid));
    if (!loc) return fail(notFound("ExecMethod_"));
    return std::move(*loc);
}

Status rewriteEntry(const DiskView& d, uint32_t entryIndex, const gpt::Entry* replacement) {
    const GptCopy* t = d.table();
    std::vector<std::byte> array = t->array;
    std::span<std::byte> bytes =
        gpt::entryBytes(std::span<std::byte>(array), t->header->sizeOfPartitionEntry, entryIndex);
    if (replacement) {
        gpt::serializeEntry(*replacement, bytes);
    } else {
        std::fill(bytes.begin(), bytes.end(), std::byte{0});
    }
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::ReadWrite));
    TRY(writeBothCopies(image, d, array));
    return image.close();
}

}  // namespace

Result<MethodResult> getSupportedSize(LabContext& ctx, const LabConfig& config, std::string_view guid) {
    std::string g = normalizeGuid(guid);
    if (auto f = methodFault(config, "GetSupportedSize", g)) return *f;
    PartitionLocation loc = TRY(locate(ctx, config, g));
    SupportedRange r = supportedRange(loc.disk, loc.partition());
    MethodResult out;
    out.sizeMin = r.min;
    out.sizeMax = r.max;
    return out;
}

Result<MethodResult> resizePartition(LabContext& ctx, const LabConfig& config, std::string_view guid, uint64_t size) {
    std::string g = normalizeGuid(guid);
    if (auto f = methodFault(config, "Resize", g)) {
        ctx.event("partition.resize.refused", {{"partitionGuid", "{" + g + "}"}, {"size", size}});
        return *f;
    }
    PartitionLocation loc = TRY(locate(ctx, config, g));
    const DiskView& d = loc.disk;
    const PartitionView& p = loc.partition();
    const uint64_t ss = d.sectorSize;
    MethodResult out;
    if (size == 0 || size % ss != 0) {
        out.returnValue = kReturnInvalidParameter;
        out.extendedStatus = format("The size %d is not a multiple of the sector size %d.", size, ss);
        return out;
    }
    SupportedRange r = supportedRange(d, p);
    if (size < r.min || size > r.max) {
        out.returnValue = kReturnSizeNotSupported;
        out.extendedStatus =
            format("The requested size %d is outside the supported range [%d, %d].", size, r.min, r.max);
        return out;
    }
    if (size != p.size) {
        gpt::Entry e = p.entry;
        e.lastLba = e.firstLba + size / ss - 1;
        TRY(rewriteEntry(d, p.entryIndex, &e));
    }
    ctx.event("partition.resize",
              {{"disk", uint64_t{d.number}}, {"partitionGuid", "{" + g + "}"}, {"oldSize", p.size}, {"newSize", size}});
    return out;
}

Result<MethodResult> deletePartition(LabContext& ctx, const LabConfig& config, std::string_view guid) {
    std::string g = normalizeGuid(guid);
    if (auto f = methodFault(config, "DeleteObject", g)) {
        ctx.event("partition.delete.refused", {{"partitionGuid", "{" + g + "}"}});
        return *f;
    }
    PartitionLocation loc = TRY(locate(ctx, config, g));
    const DiskView& d = loc.disk;
    const PartitionView& p = loc.partition();
    MethodResult out;
    if (p.isSystem || p.isBoot) {
        out.returnValue = kReturnFailed;
        out.extendedStatus = "The partition is a system or boot partition and cannot be deleted.";
        return out;
    }
    TRY(rewriteEntry(d, p.entryIndex, nullptr));
    ctx.event("partition.delete",
              {{"disk", uint64_t{d.number}}, {"partitionGuid", "{" + g + "}"}, {"offset", p.offset}, {"size", p.size}});
    return out;
}

}  // namespace orlix::lab
