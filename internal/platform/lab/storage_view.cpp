/*
 * Turns a disk image and the lab's configuration into a DiskView, and writes an edited partition
 * table back. readDiskView opens the image, has readGptFrom check the MBR and both GPT copies
 * through ImageReads, builds partitions from the copy that table() picks, and lets layoutExtents
 * sort, number and measure them. When the caller passes a ViewSource, the reads are recorded so
 * that sourceUnchanged can replay them later. Format damage travels as text inside the view, while
 * I/O errors come back as a failed Result. writeBothCopies takes such a view for the table
 * geometry, so the view must describe the image being written.
 */
#include "internal/platform/lab/storage_view.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/platform/lab/lab_guid.h"

namespace orlix::lab {

namespace {

// The provider's host identity inside every ObjectId of this lab.
constexpr std::string_view kProviderId = "{8f2c0a51-7d3e-4b6a-9c1f-2e5d4a3b6c7d}";
constexpr std::string_view kDiskInterface = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// The reads of one image, each kept in `source` when there is one.
class ImageReads {
public:
    // Both are borrowed and must outlive this object; a null `source` turns recording off.
    ImageReads(HostFile& image, ViewSource* source) : image_(image), source_(source) {}

    // Records the length asked for next to the bytes actually given, so a short read at the end of
    // the image can be replayed and compared exactly. A failed read returns before anything is
    // recorded.
    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) {
        const size_t n = TRY(image_.readAt(buffer, offset));
        if (source_ != nullptr)
            source_->reads.push_back({offset, buffer.size(), {buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n)}});
        return n;
    }

private:
    HostFile& image_;
    ViewSource* source_;
};

// Checks one copy in stages and stops at the first problem. The header is stored before the entry
// array is examined, so a copy can carry both a header and a problem; callers therefore ask
// valid() before using it, except readGptFrom, which needs only the backup's address.
Result<GptCopy> readCopy(ImageReads& image, uint64_t lba, uint64_t totalSectors, uint32_t sectorSize) {
    GptCopy copy;
    // LBA 0 belongs to the protective MBR. The upper bound also rejects any address on an image
    // without a whole sector.
    if (lba == 0 || lba >= totalSectors) {
        copy.problem = format("GPT header LBA %d is outside the disk", lba);
        return copy;
    }
    std::vector<std::byte> sector(sectorSize);
    size_t n = TRY(image.readAt(sector, lba * sectorSize));
    if (n < sector.size()) {
        copy.problem = format("GPT header at LBA %d is past the end of the image", lba);
        return copy;
    }
    auto header = gpt::parseHeader(sector, lba);
    if (!header) {
        copy.problem = header.error().text();
        return copy;
    }
    copy.header = std::move(*header);
    // Must come before arrayBytes() is used: the size comes from disk and decides how much memory
    // the resize below takes.
    if (auto st = gpt::checkArraySize(*copy.header); !st) {
        copy.problem = st.error().text();
        return copy;
    }
    uint64_t bytes = copy.header->arrayBytes();
    // Rounds up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32 sectors of
    // 512 or 4 of 4096.
    uint64_t arraySectors = (bytes + sectorSize - 1) / sectorSize;
    // Compares by subtraction because start plus length could wrap for a huge LBA from disk. The
    // first test keeps the subtraction from going below zero.
    if (copy.header->partitionEntryLba >= totalSectors ||
        totalSectors - copy.header->partitionEntryLba < arraySectors) {
        copy.problem = format("GPT entry array at LBA %d is outside the disk", copy.header->partitionEntryLba);
        return copy;
    }
    copy.array.resize(bytes);
    n = TRY(image.readAt(copy.array, copy.header->partitionEntryLba * sectorSize));
    if (n < bytes) {
        copy.problem = "GPT entry array is past the end of the image";
        return copy;
    }
    if (auto st = gpt::checkArray(*copy.header, copy.array); !st) copy.problem = st.error().text();
    return copy;
}

// Derives the flags from the entry first and applies the configured override last, so the override
// wins. Attribute bits count only for basic data partitions; other types never get a default drive
// letter unless overridden. isBoot and isActive have no source on disk here and stay false without
// an override.
void applyFlags(PartitionView& p, const DiskConfig& disk, const LabConfig& config) {
    const bool basic = p.type == gpt::kTypeBasicData;
    p.isSystem = p.type == gpt::kTypeEfiSystem;
    p.isHidden = basic && (p.entry.attributes & gpt::kAttrHidden);
    p.isReadOnly = basic && (p.entry.attributes & gpt::kAttrReadOnly);
    p.isShadowCopy = basic && (p.entry.attributes & gpt::kAttrShadowCopy);
    p.noDefaultDriveLetter = !basic || (p.entry.attributes & gpt::kAttrNoDriveLetter);
    p.isOffline = disk.isOffline;
    if (const PartitionOverride* o = config.overrideOf(p.guid)) {
        // An unset optional keeps the derived value, while a set one replaces it, so an explicit
        // false can clear a flag.
        auto take = [](bool& field, const std::optional<bool>& v) {
            if (v) field = *v;
        };
        take(p.isSystem, o->isSystem);
        take(p.isBoot, o->isBoot);
        take(p.isHidden, o->isHidden);
        take(p.isReadOnly, o->isReadOnly);
        take(p.isOffline, o->isOffline);
        take(p.isShadowCopy, o->isShadowCopy);
        take(p.isActive, o->isActive);
        take(p.noDefaultDriveLetter, o->noDefaultDriveLetter);
    }
}

}  // namespace

// The pointer leads into this DiskView, so it must not be used after the view is moved or
// destroyed.
const GptCopy* DiskView::table() const {
    if (gpt.primary.valid()) return &gpt.primary;
    if (gpt.backup.valid()) return &gpt.backup;
    return nullptr;
}

std::string DiskView::devicePath() const { return diskDevicePath(number); }

std::string DiskView::guidBraced() const {
    const GptCopy* t = table();
    return t ? gpt::formatGuidBraced(t->header->diskGuid) : std::string();
}

std::string diskDevicePath(uint32_t number) {
    return format("\\\\?\\scsi#disk&ven_orlix&prod_lab_disk#4&1c0ffee&0&%06d#%s", number, kDiskInterface);
}

std::string physicalDrivePath(uint32_t number) { return format("\\\\.\\PhysicalDrive%d", number); }

// Doubles the backslashes of the device path, so that `\\?\scsi` appears as `\\\\?\\scsi` inside
// the quoted ObjectId. The braces around the partition GUID are added here because PartitionView
// keeps it without them.
std::string partitionObjectId(const DiskView& disk, const PartitionView& p) {
    // The inner device path is itself an escaped WMI text, as Windows writes it.
    std::string inner;
    for (char c : disk.devicePath()) {
        if (c == '\\')
            inner += "\\\\";
        else
            inner += c;
    }
    return format(
        "{1}\\\\ORLIX-LAB\\root/Microsoft/Windows/Storage/Providers_v2\\WSP_Partition.ObjectId=\"%s:PR:{%s}%s\"",
        kProviderId, p.guid, inner);
}

std::string volumePath(const VolumeConfig& v) { return "\\\\?\\Volume{" + v.guid + "}\\"; }

// A relative image path is resolved against the lab directory, not the process's working
// directory.
std::string imagePathOf(const std::string& dir, const DiskConfig& d) {
    std::filesystem::path p(d.image);
    if (p.is_absolute()) return p.string();
    return (std::filesystem::path(dir) / p).string();
}

namespace {

// Reads the primary before the backup because the primary's header says where the backup is. A bad
// MBR is only noted and does not stop the GPT reads.
Result<GptRead> readGptFrom(ImageReads& image, uint64_t totalSectors, uint32_t sectorSize) {
    GptRead r;
    std::vector<std::byte> mbr(sectorSize);
    size_t n = TRY(image.readAt(mbr, 0));
    if (n < mbr.size())
        r.mbrProblem = "image is shorter than one sector";
    else if (auto st = gpt::checkProtectiveMbr(mbr); !st)
        r.mbrProblem = st.error().text();
    r.primary = TRY(readCopy(image, 1, totalSectors, sectorSize));
    // With zero sectors the subtraction would wrap, so LBA 0 is passed instead and readCopy
    // reports it as outside the disk.
    uint64_t backupLba = totalSectors == 0 ? 0 : totalSectors - 1;
    // Tests for a header rather than valid(): a primary whose entry array is damaged still points
    // to the backup.
    if (r.primary.header) backupLba = r.primary.header->backupLba;
    r.backup = TRY(readCopy(image, backupLba, totalSectors, sectorSize));
    return r;
}

}  // namespace

Result<GptRead> readGpt(HostFile& image, uint64_t totalSectors, uint32_t sectorSize) {
    ImageReads reads(image, nullptr);
    return readGptFrom(reads, totalSectors, sectorSize);
}

// Compares the size first, then repeats the recorded reads. The comparison covers lengths too, so
// a read that now gives fewer or more bytes counts as a change. A failing open or read is an
// error, not a false.
Result<bool> sourceUnchanged(const std::string& imagePath, const ViewSource& source) {
    HostFile image = TRY(HostFile::open(imagePath, HostOpen::Read));
    if (TRY(image.size()) != source.imageBytes) return false;
    size_t longest = 0;
    for (const ViewSource::Read& r : source.reads) longest = std::max(longest, r.length);
    std::vector<std::byte> buffer(longest);
    for (const ViewSource::Read& r : source.reads) {
        const size_t n = TRY(image.readAt(std::span(buffer).first(r.length), r.offset));
        if (!std::ranges::equal(std::span(buffer).first(n), r.bytes)) return false;
    }
    return true;
}

Result<DiskView> readDiskView(const std::string& dir, const LabConfig& config, uint32_t number,
                              ViewSource* source) {
    if (number >= config.disks.size()) return fail(errorf("disk %d is not in the lab", number));
    DiskView d;
    d.number = number;
    d.config = config.disks[number];
    d.imagePath = imagePathOf(dir, d.config);
    d.sectorSize = d.config.logicalSectorSize;
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::Read));
    uint64_t bytes = TRY(image.size());
    // Drops a trailing partial sector: 1,000,000 bytes at 512 give 1953 sectors and a size of
    // 999,936.
    d.totalSectors = bytes / d.sectorSize;
    d.size = d.totalSectors * d.sectorSize;
    // Keeps the untrimmed byte count, since sourceUnchanged compares it with the file's own size.
    // This also clears reads left from an earlier use.
    if (source != nullptr) *source = ViewSource{.imageBytes = bytes, .reads = {}};
    ImageReads reads(image, source);
    d.gpt = TRY(readGptFrom(reads, d.totalSectors, d.sectorSize));
    const GptCopy* t = d.table();
    // A disk without a usable table is still a success: it has no partitions or free extents, and
    // the reasons are in `gpt`.
    if (t == nullptr) return d;

    const gpt::Header& h = *t->header;
    std::vector<gpt::Entry> entries = gpt::parseEntries(t->array, h.sizeOfPartitionEntry);
    // entryIndex keeps the slot in the on-disk array, because unused slots are skipped here and
    // layoutExtents reorders the partitions afterwards.
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].used()) continue;
        PartitionView p;
        p.diskNumber = number;
        p.entryIndex = i;
        p.entry = entries[i];
        p.guid = gpt::formatGuid(p.entry.unique);
        p.type = gpt::formatGuid(p.entry.type);
        p.offset = p.entry.firstLba * d.sectorSize;
        p.size = p.entry.sectors() * d.sectorSize;
        applyFlags(p, d.config, config);
        if (const VolumeConfig* v = config.volumeOfPartition(p.guid)) p.volume = *v;
        d.partitions.push_back(std::move(p));
    }
    layoutExtents(d);
    return d;
}

// Sweeps a cursor over the usable area and records the gaps. With usable LBAs 34 to 2047 and
// partitions at 100-199 and 300-399, the free ranges are 34-99, 200-299 and 400-2047. Sorting uses
// `offset` and the allocated total uses `size`, while gaps use the entry's LBAs, so a caller that
// edits an entry must keep the three in step.
void layoutExtents(DiskView& d) {
    const GptCopy* t = d.table();
    if (t == nullptr || !t->header) return;
    const gpt::Header& h = *t->header;
    std::stable_sort(d.partitions.begin(), d.partitions.end(),
                     [](const PartitionView& a, const PartitionView& b) { return a.offset < b.offset; });
    // Cleared so that a repeated call does not add to the earlier results.
    d.free.clear();
    d.largestFree = 0;
    d.allocated = 0;
    uint64_t cursor = h.firstUsableLba;
    auto addFree = [&](uint64_t fromLba, uint64_t toLbaExclusive) {
        // Touching or overlapping partitions leave no gap; without this test the unsigned
        // subtraction below would wrap.
        if (toLbaExclusive <= fromLba) return;
        FreeExtent e{fromLba * d.sectorSize, (toLbaExclusive - fromLba) * d.sectorSize};
        d.largestFree = std::max(d.largestFree, e.size);
        d.free.push_back(e);
    };
    for (size_t i = 0; i < d.partitions.size(); ++i) {
        PartitionView& p = d.partitions[i];
        p.partitionNumber = static_cast<uint32_t>(i + 1);
        d.allocated += p.size;
        addFree(cursor, p.entry.firstLba);
        // The maximum keeps a partition nested in an earlier one from pulling the cursor back:
        // after 100-499, one at 200-299 leaves it at 500.
        cursor = std::max(cursor, p.entry.lastLba + 1);
    }
    if (h.lastUsableLba + 1 > cursor) addFree(cursor, h.lastUsableLba + 1);
}

// Results and `sources` are both indexed by disk number. `sources` gets its full size before the
// loop, so the element pointers handed to readDiskView stay valid. One unreadable disk fails the
// whole call.
Result<std::vector<DiskView>> readAllDisks(const std::string& dir, const LabConfig& config,
                                           std::vector<ViewSource>* sources) {
    std::vector<DiskView> out;
    if (sources != nullptr) sources->assign(config.disks.size(), ViewSource{});
    for (uint32_t i = 0; i < config.disks.size(); ++i)
        out.push_back(TRY(readDiskView(dir, config, i, sources != nullptr ? &(*sources)[i] : nullptr)));
    return out;
}

// Normalises the wanted GUID because PartitionView holds the normalised form. Disks are read one
// by one and the search stops at the first match, whose view is moved into the result along with
// the index in offset order.
Result<std::optional<PartitionLocation>> findPartition(const std::string& dir, const LabConfig& config,
                                                       std::string_view guid) {
    std::string want = normalizeGuid(guid);
    for (uint32_t i = 0; i < config.disks.size(); ++i) {
        DiskView d = TRY(readDiskView(dir, config, i));
        for (size_t k = 0; k < d.partitions.size(); ++k)
            if (d.partitions[k].guid == want)
                return std::optional<PartitionLocation>(PartitionLocation{std::move(d), k});
    }
    return std::optional<PartitionLocation>();
}

// Writes the backup first and flushes it before touching the primary. With a valid primary, an
// interruption in the first half leaves the old primary in place, and one in the second half
// leaves the new backup already on disk.
Status writeBothCopies(HostFile& image, const DiskView& disk, std::span<const std::byte> array) {
    const GptCopy* t = disk.table();
    if (t == nullptr) return fail(Error::make("disk has no valid GPT"));
    const uint32_t ss = disk.sectorSize;
    // Geometry of the primary copy; when only the backup is usable, the
    // primary is rebuilt at LBA 1 in its usual place.
    gpt::Header primary = disk.gpt.primary.valid() ? *disk.gpt.primary.header : *t->header;
    gpt::Header backup = disk.gpt.backup.valid() ? *disk.gpt.backup.header : *t->header;
    uint64_t arraySectors = (primary.arrayBytes() + ss - 1) / ss;
    // table() was not null, so at least one copy is valid and at most one of the two rebuild
    // blocks runs, taking its positions from the good copy. rawSector is cleared because it was
    // copied from the other header's sector.
    if (!disk.gpt.primary.valid()) {
        primary.currentLba = 1;
        primary.backupLba = backup.currentLba;
        primary.partitionEntryLba = 2;
        primary.rawSector.clear();
    }
    // The array goes directly in front of the backup header: with the header at LBA 2047 and 32
    // array sectors, it starts at 2015.
    if (!disk.gpt.backup.valid()) {
        backup.currentLba = primary.backupLba;
        backup.backupLba = 1;
        backup.partitionEntryLba = backup.currentLba - arraySectors;
        backup.rawSector.clear();
    }
    gpt::setArrayCrc(primary, array);
    gpt::setArrayCrc(backup, array);
    // Limits the write to the table's declared size, so a longer span cannot spill into the
    // sectors after it.
    std::span<const std::byte> body = array.first(std::min<size_t>(array.size(), primary.arrayBytes()));
    TRY(image.writeAt(body, backup.partitionEntryLba * ss));
    TRY(image.writeAt(gpt::serializeHeader(backup, ss), backup.currentLba * ss));
    TRY(image.sync());
    TRY(image.writeAt(body, primary.partitionEntryLba * ss));
    TRY(image.writeAt(gpt::serializeHeader(primary, ss), primary.currentLba * ss));
    TRY(image.sync());
    return ok();
}

}  // namespace orlix::lab
