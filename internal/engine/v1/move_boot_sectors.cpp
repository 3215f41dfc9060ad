#include "internal/engine/v1/move_boot_sectors.h"

#include <cstdio>
#include <map>
#include <set>

#include "internal/base/boot_sector_codec.h"
#include "internal/base/format.h"
#include "internal/engine/v1/device_io.h"

namespace orlix::engine {

namespace {

using bootsector::PatchOutcome;

// "boot sector, backup boot sector"
std::string roleList(const std::vector<bootsector::Role>& roles) {
    std::string out;
    for (bootsector::Role r : roles) {
        if (!out.empty()) out += ", ";
        out += bootsector::roleName(r);
    }
    return out;
}

// The disk sector holding a boot sector: with a sector size that is a
// multiple of 512 and boot sectors at multiples of 512 from a sector-aligned
// start, a boot sector never straddles two.
uint64_t diskSectorOf(uint64_t byte, uint32_t sectorSize) { return byte / sectorSize * sectorSize; }

void printBootSectorLine(const std::string& text) {
    std::printf("move partition boot sectors: %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

bootSectorUpdate planBootSectorUpdate(platform::ReaderAt& disk, const movedVolumePlace& place) {
    bootSectorUpdate u;
    const uint32_t ss = place.sectorSize;
    if (ss == 0 || ss % bootsector::kBootSectorBytes != 0 || place.finalOffset % ss != 0 ||
        place.originalOffset % ss != 0) {
        u.warnings.push_back(format("boot sectors not checked: sector size %d does not suit offsets %d and %d", ss,
                                    place.originalOffset, place.finalOffset));
        return u;
    }
    const uint64_t oldFirst = place.originalOffset / ss;
    const uint64_t newFirst = place.finalOffset / ss;

    // Each disk sector read once, so that two boot sectors sharing one (512
    // byte FAT sectors on a 4096 byte disk) are patched in the same buffer.
    std::map<uint64_t, std::vector<std::byte>> sectors;
    auto sectorAt = [&](uint64_t diskOffset) -> Result<std::vector<std::byte>*> {
        auto it = sectors.find(diskOffset);
        if (it != sectors.end()) return &it->second;
        std::vector<std::byte> bytes(ss);
        if (Status s = readFullAt(disk, bytes, diskOffset); !s)
            return fail(errorf("read boot sector at %d: %w", diskOffset, s.error()));
        return &sectors.emplace(diskOffset, std::move(bytes)).first->second;
    };
    auto bootBytes = [&](std::vector<std::byte>& sector, uint64_t at) {
        return std::span<std::byte>(sector).subspan(at - diskSectorOf(at, ss), bootsector::kBootSectorBytes);
    };

    Result<std::vector<std::byte>*> first = sectorAt(place.finalOffset);
    if (!first) {
        u.warnings.push_back(format("boot sectors not updated: %s", first.error().text()));
        return u;
    }
    const bootsector::Layout layout = bootsector::layoutOf(bootBytes(**first, place.finalOffset), place.size);
    if (layout.fileSystem == bootsector::FileSystem::None) return u;
    const std::string_view fsName = bootsector::fileSystemName(layout.fileSystem);

    std::vector<bootsector::Role> changed, already;
    std::set<uint64_t> dirty;
    // A backup candidate that holds no boot sector is worth a note only when
    // no candidate holds one.
    std::vector<uint64_t> emptyBackups;
    bool backupFound = false;
    for (const bootsector::Place& p : layout.sectors) {
        const uint64_t at = place.finalOffset + p.offset;
        const std::string_view role = bootsector::roleName(p.role);
        Result<std::vector<std::byte>*> sector = sectorAt(diskSectorOf(at, ss));
        if (!sector) {
            u.warnings.push_back(format("%s not updated: %s", role, sector.error().text()));
            continue;
        }
        const bootsector::PatchResult r =
            bootsector::patchHiddenSectors(bootBytes(**sector, at), layout.fileSystem, oldFirst, newFirst);
        if (p.role == bootsector::Role::Backup) {
            if (r.outcome == PatchOutcome::NotBootSector) {
                emptyBackups.push_back(p.offset);
                continue;
            }
            backupFound = true;
        }
        switch (r.outcome) {
            case PatchOutcome::Changed:
                changed.push_back(p.role);
                dirty.insert(diskSectorOf(at, ss));
                break;
            case PatchOutcome::AlreadyNew: already.push_back(p.role); break;
            case PatchOutcome::OtherValue:
                u.notes.push_back(format("%s records first sector %d, not the old first sector %d: left as it is", role,
                                         r.recorded, oldFirst));
                break;
            case PatchOutcome::NotBootSector:
                u.notes.push_back(format("%s at +%d holds no %s boot sector: left as it is", role, p.offset, fsName));
                break;
            case PatchOutcome::CannotRecord: u.warnings.push_back(format("%s: %s", role, r.warning)); break;
        }
    }
    if (!backupFound && !emptyBackups.empty()) {
        std::string where;
        for (uint64_t offset : emptyBackups) where += format("%s+%d", where.empty() ? "" : " or ", offset);
        u.notes.push_back(format("%s at %s holds no %s boot sector: left as it is",
                                 bootsector::roleName(bootsector::Role::Backup), where, fsName));
    }
    for (uint64_t offset : dirty) u.writes.push_back({offset, sectors[offset]});
    if (!changed.empty()) {
        u.changedNote =
            format("boot sectors record first sector %d (was %d): %s", newFirst, oldFirst, roleList(changed));
        u.notes.insert(u.notes.begin(), u.changedNote);
    }
    if (!already.empty())
        u.notes.push_back(format("boot sectors already record first sector %d: %s", newFirst, roleList(already)));
    return u;
}

Status writeBootSectorUpdate(platform::ReaderWriterAt& disk, const bootSectorUpdate& update) {
    for (const bootSectorUpdate::SectorWrite& w : update.writes)
        if (Status s = writeFullAt(disk, w.bytes, w.offset); !s)
            return fail(errorf("write boot sector at %d: %w", w.offset, s.error()));
    if (auto* syncer = dynamic_cast<platform::Syncer*>(&disk))
        if (Status s = syncer->sync(); !s) return fail(errorf("flush boot sectors: %w", s.error()));
    return ok();
}

bootSectorsOutcome updateMovedBootSectors(platform::ReaderWriterAt& disk, const movedVolumePlace& place,
                                          MoveDirection direction, const MoveCheckpointFunc& checkpoint,
                                          const MoveCheckpointWarningFunc& checkpointWarning,
                                          const std::function<Status()>& beforeWrite) {
    bootSectorUpdate update = planBootSectorUpdate(disk, place);
    bootSectorsOutcome out{std::move(update.notes), std::move(update.warnings)};
    if (!update.writes.empty()) {
        Status written = beforeWrite ? beforeWrite() : ok();
        if (written) written = writeBootSectorUpdate(disk, update);
        if (written) {
            MovePartitionCheckpoint cp = moveCheckpoint("boot_sectors_updated", direction, place.finalOffset);
            cp.Message = update.changedNote;
            (void)emitMoveCheckpoint(checkpoint, checkpointWarning, cp, CheckpointFailure::WarningOnly);
        } else {
            // The note would claim a change that may not have happened.
            std::erase(out.notes, update.changedNote);
            out.warnings.push_back(errorf("boot sectors not updated: %w", written.error()).text());
        }
    }
    for (const std::string& note : out.notes) printBootSectorLine(note);
    for (const std::string& warning : out.warnings) printBootSectorLine("warning: " + warning);
    return out;
}

}  // namespace orlix::engine
