#include "internal/platform/lab/partition_methods.h"

#include <algorithm>
#include <variant>

#include "internal/base/format.h"
#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/ntfs_volume.h"
#include "internal/platform/lab/partition_copy.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace {

struct SupportedRange {
    uint64_t min = 0;
    uint64_t max = 0;
};

// A real file system the lab made or adopted in the partition: "ntfs",
// "fat", or "" for bytes the lab only hashes.
std::string_view fileSystemOf(const LabConfig& config, std::string_view guid) {
    for (const ContentRecord& r : config.contents)
        if (r.partitionGuid == guid && !r.fileSystem.empty() && r.path.empty()) return r.fileSystem;
    return "";
}

// A file-system tool that refused or failed: the provider's "failed" answer.
MethodResult toolFailed(const Error& e) {
    MethodResult out;
    out.returnValue = kReturnFailed;
    out.extendedStatus = "The file system could not be resized: " + e.text();
    return out;
}

Result<uint64_t> ntfsSmallest(const LabContext& ctx, const DiskView& d, const PartitionView& p) {
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::Read));
    PartitionCopy copy = TRY(PartitionCopy::make(image, p.offset, p.size, ctx.dir()));
    NtfsSizes sizes = TRY(ntfsSizes(copy.path()));
    return (sizes.smallestSize + d.sectorSize - 1) / d.sectorSize * d.sectorSize;
}

// The range the provider accepts. NTFS shrinks to what ntfsresize says it
// can; FAT cannot be resized by the provider at all, as on Windows, so its
// range is its current size. A tool that cannot read the file system is
// the provider failing.
Result<std::variant<SupportedRange, MethodResult>> supportedRange(const LabContext& ctx, const LabConfig& config,
                                                                  const DiskView& d, const PartitionView& p) {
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
    const std::string_view fileSystem = fileSystemOf(config, p.guid);
    if (fileSystem == "fat") {
        r.min = r.max = p.size;
    } else if (fileSystem == "ntfs") {
        auto smallest = ntfsSmallest(ctx, d, p);
        if (!smallest) return toolFailed(smallest.error());
        r.min = std::min(std::max(r.min, *smallest), p.size);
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

// ntfsresize from `oldSize` to `size` on a copy of the partition's bytes
// (the larger of the two), whose first `size` bytes are written back only
// when it succeeded.
Status resizeNtfsIn(const LabContext& ctx, const DiskView& d, uint64_t offset, uint64_t oldSize, uint64_t size) {
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::ReadWrite));
    PartitionCopy copy = TRY(PartitionCopy::make(image, offset, std::max(oldSize, size), ctx.dir()));
    TRY(resizeNtfs(copy.path(), size));
    TRY(copy.writeBack(image, offset, size));
    TRY(image.sync());
    return image.close();
}

}  // namespace

// Marks the disk views stale when a method that may write an image starts
// and when it returns, whatever it wrote.
class ImagesChanged {
public:
    explicit ImagesChanged(LabContext& ctx) : ctx_(ctx) { ctx_.imagesChanged(); }
    ~ImagesChanged() { ctx_.imagesChanged(); }
    ImagesChanged(const ImagesChanged&) = delete;
    ImagesChanged& operator=(const ImagesChanged&) = delete;

private:
    LabContext& ctx_;
};

Result<MethodResult> getSupportedSize(LabContext& ctx, const LabConfig& config, std::string_view guid) {
    std::string g = normalizeGuid(guid);
    if (auto f = methodFault(config, "GetSupportedSize", g)) return *f;
    PartitionLocation loc = TRY(locate(ctx, config, g));
    auto range = TRY(supportedRange(ctx, config, loc.disk, loc.partition()));
    if (auto* failed = std::get_if<MethodResult>(&range)) {
        failed->sizeMin = failed->sizeMax = 0;
        return *failed;
    }
    const SupportedRange& r = std::get<SupportedRange>(range);
    MethodResult out;
    out.sizeMin = r.min;
    out.sizeMax = r.max;
    return out;
}

Result<MethodResult> resizePartition(LabContext& ctx, const LabConfig& config, std::string_view guid, uint64_t size) {
    const ImagesChanged changed(ctx);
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
    // A disk the provider shows read-only or offline takes no change.
    if (d.config.isReadOnly || d.config.isOffline) {
        ctx.event("partition.resize.refused",
                  {{"partitionGuid", "{" + g + "}"}, {"size", size}, {"why", d.config.isReadOnly ? "read-only" : "offline"}});
        out.returnValue = kReturnFailed;
        out.extendedStatus = d.config.isReadOnly ? "The disk is read-only." : "The disk is offline.";
        return out;
    }
    // The provider resizes a volume through its file system, which a locked
    // BitLocker volume does not show to anyone.
    if (p.volume && p.volume->bitLocker && p.volume->bitLocker->locked) {
        ctx.event("partition.resize.refused", {{"partitionGuid", "{" + g + "}"}, {"size", size}, {"why", "locked"}});
        out.returnValue = kReturnFailed;
        out.extendedStatus =
            "This drive is locked by BitLocker Drive Encryption. You must unlock this drive from Control Panel.";
        return out;
    }
    if (size == 0 || size % ss != 0) {
        out.returnValue = kReturnInvalidParameter;
        out.extendedStatus = format("The size %d is not a multiple of the sector size %d.", size, ss);
        return out;
    }
    auto range = TRY(supportedRange(ctx, config, d, p));
    if (auto* failed = std::get_if<MethodResult>(&range)) {
        ctx.event("partition.resize.failed", {{"partitionGuid", "{" + g + "}"}, {"size", size}});
        return *failed;
    }
    const SupportedRange& r = std::get<SupportedRange>(range);
    if (size < r.min || size > r.max) {
        out.returnValue = kReturnSizeNotSupported;
        out.extendedStatus =
            format("The requested size %d is outside the supported range [%d, %d].", size, r.min, r.max);
        return out;
    }
    if (size != p.size) {
        gpt::Entry e = p.entry;
        e.lastLba = e.firstLba + size / ss - 1;
        if (fileSystemOf(config, g) == "ntfs") {
            // The file system first when it shrinks, the entry first when it grows, so
            // the file system never reaches past its partition.
            if (size > p.size) TRY(rewriteEntry(d, p.entryIndex, &e));
            if (auto st = resizeNtfsIn(ctx, d, p.offset, p.size, size); !st) {
                if (size > p.size) TRY(rewriteEntry(d, p.entryIndex, &p.entry));
                ctx.event("partition.resize.failed", {{"partitionGuid", "{" + g + "}"}, {"size", size}});
                return toolFailed(st.error());
            }
            if (size < p.size) TRY(rewriteEntry(d, p.entryIndex, &e));
        } else {
            TRY(rewriteEntry(d, p.entryIndex, &e));
        }
    }
    ctx.event("partition.resize",
              {{"disk", uint64_t{d.number}}, {"partitionGuid", "{" + g + "}"}, {"oldSize", p.size}, {"newSize", size}});
    return out;
}

Result<MethodResult> deletePartition(LabContext& ctx, const LabConfig& config, std::string_view guid) {
    const ImagesChanged changed(ctx);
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
    // The provider must lock the volume itself to delete it; an exclusive
    // lock anyone holds, the caller's own included, makes it answer "in use".
    if (p.volume && ctx.isLocked(p.volume->guid)) {
        ctx.event("partition.delete.refused", {{"partitionGuid", "{" + g + "}"}, {"why", "in use"}});
        out.returnValue = kReturnInUse;
        out.extendedStatus = "The volume is in use.";
        return out;
    }
    TRY(rewriteEntry(d, p.entryIndex, nullptr));
    ctx.event("partition.delete",
              {{"disk", uint64_t{d.number}}, {"partitionGuid", "{" + g + "}"}, {"offset", p.offset}, {"size", p.size}});
    return out;
}

}  // namespace orlix::lab
