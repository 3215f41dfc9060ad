// verifyLab: every problem of every disk, joined. The checks follow what a
// careful reader of a GPT disk demands: protective MBR, both copies valid
// and mirrored, the backup at the last sector, entries inside the usable
// area without overlaps or duplicate GUIDs, and the recorded content where
// its partition now starts. Real file systems are checked by their own
// tools, and each recorded file is read back through the file system.
// Every boot sector a partition's file system keeps must record the
// partition's first sector, as a disk checker demands.
#include <algorithm>
#include <limits>
#include <map>

#include "internal/base/boot_sector_codec.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/lab/content.h"
#include "internal/platform/lab/fat_volume.h"
#include "internal/platform/lab/ntfs_volume.h"
#include "internal/platform/lab/partition_copy.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/lab/storage_view.h"

namespace orlix::lab {

namespace {

// Appends its findings and keeps going, so one bad entry does not hide the next. The table must be
// a valid copy, as its header is dereferenced without a test. Messages use the slot index in the
// array, not the partition number.
void checkEntries(const DiskView& d, const GptCopy& t, std::vector<Error>& problems) {
    const gpt::Header& h = *t.header;
    std::vector<gpt::Entry> entries = gpt::parseEntries(t.array, h.sizeOfPartitionEntry);
    std::map<std::string, uint32_t> seen;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const gpt::Entry& e = entries[i];
        if (!e.used()) continue;
        if (e.lastLba < e.firstLba)
            problems.push_back(
                errorf("disk %d: entry %d: last LBA %d is before first LBA %d", d.number, i, e.lastLba, e.firstLba));
        // Both ends are inclusive, so a partition may start on the first usable LBA and end on the
        // last.
        if (e.firstLba < h.firstUsableLba || e.lastLba > h.lastUsableLba)
            problems.push_back(errorf("disk %d: entry %d: LBA range [%d,%d] is outside the usable area [%d,%d]",
                                      d.number, i, e.firstLba, e.lastLba, h.firstUsableLba, h.lastUsableLba));
        std::string g = gpt::formatGuid(e.unique);
        if (auto it = seen.find(g); it != seen.end())
            problems.push_back(
                errorf("disk %d: entries %d and %d share the partition GUID %s", d.number, it->second, i, g));
        // Remembers the latest holder of the GUID: if entries 1, 4 and 7 share one, the reports
        // name 1 and 4, then 4 and 7.
        seen[g] = i;
        // Looking only at earlier slots reports an overlapping pair once. The ends are inclusive:
        // 100-199 overlaps 199-300 but not 200-300.
        for (uint32_t k = 0; k < i; ++k) {
            const gpt::Entry& o = entries[k];
            if (o.used() && e.firstLba <= o.lastLba && o.firstLba <= e.lastLba)
                problems.push_back(errorf("disk %d: entries %d [%d,%d] and %d [%d,%d] overlap", d.number, k, o.firstLba,
                                          o.lastLba, i, e.firstLba, e.lastLba));
        }
    }
}

// Reports damage to the MBR and to each copy separately, then compares the copies and finally
// checks the entries of one table.
void checkDisk(const DiskView& d, std::vector<Error>& problems) {
    const GptRead& g = d.gpt;
    if (!g.mbrProblem.empty()) problems.push_back(errorf("disk %d: protective MBR: %s", d.number, g.mbrProblem));
    if (!g.primary.valid()) problems.push_back(errorf("disk %d: primary GPT: %s", d.number, g.primary.problem));
    if (!g.backup.valid()) problems.push_back(errorf("disk %d: backup GPT: %s", d.number, g.backup.problem));
    // Comparing needs both headers and arrays, so a broken copy is reported above and not again as
    // a mismatch. A valid primary at LBA 1 also implies at least two sectors, so totalSectors - 1
    // cannot wrap here.
    if (g.primary.valid() && g.backup.valid()) {
        if (auto st = gpt::checkMirror(*g.primary.header, g.primary.array, *g.backup.header, g.backup.array); !st)
            problems.push_back(errorf("disk %d: GPT copies disagree: %w", d.number, st.error()));
        if (g.primary.header->backupLba != d.totalSectors - 1)
            problems.push_back(errorf("disk %d: backup header at LBA %d, want the last sector %d", d.number,
                                      g.primary.header->backupLba, d.totalSectors - 1));
    }
    // Follows the preference of DiskView::table(). The backup's entries are checked only when the
    // primary is unusable; with both valid, checkMirror has already compared them.
    if (g.primary.valid())
        checkEntries(d, g.primary, problems);
    else if (g.backup.valid())
        checkEntries(d, g.backup, problems);
}

// The hidden-sectors field of every boot sector (NTFS main and backup,
// FAT32 main and backup, FAT12/16) against the partition's first logical
// sector. A field of 0 records no place (what formatting a bare file
// writes, as tools making images elsewhere do) and a move leaves it so; a
// first sector past 32 bits cannot be recorded at all. Neither is reported.
// Partitions whose first sector holds no boot sector (lab patterns, zeros)
// have nothing to check.
Status checkBootSectors(const DiskView& d, std::vector<Error>& problems) {
    if (d.partitions.empty()) return ok();
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::Read));
    auto read = [&](uint64_t offset) -> Result<std::vector<std::byte>> {
        std::vector<std::byte> sector(bootsector::kBootSectorBytes);
        sector.resize(TRY(image.readAt(sector, offset)));
        return sector;
    };
    for (const PartitionView& p : d.partitions) {
        const uint64_t first = p.offset / d.sectorSize;
        if (first == 0 || first > std::numeric_limits<uint32_t>::max()) continue;
        const bootsector::Layout layout = bootsector::layoutOf(TRY(read(p.offset)), p.size);
        for (const bootsector::Place& place : layout.sectors) {
            const std::optional<uint32_t> recorded = bootsector::hiddenSectors(TRY(read(p.offset + place.offset)));
            if (!recorded || *recorded == 0 || *recorded == first) continue;
            problems.push_back(errorf("partition {%s}: %s %s records first sector %d, its GPT entry starts at %d",
                                      p.guid, bootsector::fileSystemName(layout.fileSystem),
                                      bootsector::roleName(place.role), *recorded, first));
        }
    }
    return ok();
}

// Points into the vector given to locate, which must outlive it and not be resized. Both pointers
// are null when nothing was found.
struct Located {
    const DiskView* disk = nullptr;
    const PartitionView* partition = nullptr;
};

// Compares text exactly, so the GUID must be in the normalised form that PartitionView uses. The
// first match wins.
Located locate(const std::vector<DiskView>& disks, const std::string& guid) {
    for (const DiskView& d : disks)
        for (const PartitionView& p : d.partitions)
            if (p.guid == guid) return {&d, &p};
    return {};
}

// The file system's own check, then every recorded file of it read back.
Status checkFileSystem(const std::string& dir, const Located& at, std::string_view fileSystem,
                       const std::vector<const ContentRecord*>& files, std::vector<Error>& problems) {
    const std::string guid = at.partition->guid;
    HostFile image = TRY(HostFile::open(at.disk->imagePath, HostOpen::Read));
    // The checks and file reads below take a path, not an offset into an image, so they work on a
    // copy of just this partition's range.
    PartitionCopy copy = TRY(PartitionCopy::make(image, at.partition->offset, at.partition->size, dir));
    // A file system name other than "ntfs" is handled as FAT.
    const bool ntfs = fileSystem == "ntfs";
    // A failed check is recorded and ends the work on this partition, since files read through a
    // damaged file system would tell little. It returns ok because the check itself could run; a
    // failed Status means that it could not.
    if (auto st = ntfs ? checkNtfs(copy.path()) : checkFat(copy.path()); !st) {
        problems.push_back(errorf("partition {%s}: %s check failed: %w", guid, fileSystem, st.error()));
        return ok();
    }
    // An unreadable file is recorded and skipped, so the remaining files are still compared.
    for (const ContentRecord* r : files) {
        auto bytes = ntfs ? readNtfsFile(copy.path(), r->path) : readFatFile(copy.path(), r->path);
        if (!bytes) {
            problems.push_back(errorf("partition {%s}: read %s: %w", guid, r->path, bytes.error()));
            continue;
        }
        std::string got = TRY(sha256Hex(*bytes));
        if (got != r->sha256)
            problems.push_back(errorf("partition {%s}: file %s changed: sha256 %s, want %s", guid, r->path, got,
                                      r->sha256));
    }
    return ok();
}

}  // namespace

Status verifyLab(const std::string& dir) {
    LabConfig config = TRY(loadLabConfig(dir));
    std::vector<Error> problems;
    std::vector<DiskView> disks = TRY(readAllDisks(dir, config));
    for (const DiskView& d : disks) {
        checkDisk(d, problems);
        if (auto st = checkBootSectors(d, problems); !st)
            problems.push_back(errorf("disk %d: boot sectors: %w", d.number, st.error()));
    }
    for (const ContentRecord& r : config.contents) {
        if (!r.fileSystem.empty()) continue;
        const Located at = locate(disks, r.partitionGuid);
        if (at.partition == nullptr) continue;  // deleted since
        const PartitionView* part = at.partition;
        if (r.offset + r.length > part->size) {
            problems.push_back(errorf("partition {%s}: recorded content at +%d (%d bytes) lies beyond its size %d",
                                      r.partitionGuid, r.offset, r.length, part->size));
            continue;
        }
        HostFile image = TRY(HostFile::open(at.disk->imagePath, HostOpen::Read));
        auto got = hashRegion(image, part->offset + r.offset, r.length);
        if (!got) {
            problems.push_back(errorf("partition {%s}: %w", r.partitionGuid, got.error()));
        } else if (*got != r.sha256) {
            problems.push_back(errorf("partition {%s}: content at +%d (%d bytes) changed: sha256 %s, want %s",
                                      r.partitionGuid, r.offset, r.length, *got, r.sha256));
        }
    }
    for (const ContentRecord& fsRecord : config.contents) {
        if (fsRecord.fileSystem.empty() || !fsRecord.path.empty()) continue;
        const Located at = locate(disks, fsRecord.partitionGuid);
        if (at.partition == nullptr) continue;
        std::vector<const ContentRecord*> files;
        for (const ContentRecord& r : config.contents)
            if (r.partitionGuid == fsRecord.partitionGuid && r.fileSystem == fsRecord.fileSystem && !r.path.empty())
                files.push_back(&r);
        if (auto st = checkFileSystem(dir, at, fsRecord.fileSystem, files, problems); !st)
            problems.push_back(errorf("partition {%s}: %w", fsRecord.partitionGuid, st.error()));
    }
    if (problems.empty()) return ok();
    return fail(Error::join(std::move(problems)));
}

}  // namespace orlix::lab
