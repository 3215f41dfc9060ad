#include "internal/engine/v1/move_partition_gpt.h"

#include <array>
#include <limits>
#include <optional>
#include <tuple>

#include "internal/base/format.h"
#include "internal/engine/v1/device_io.h"

namespace orlix::engine {

namespace {

constexpr uint64_t maxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Byte offset of an LBA; saturates so that an impossible LBA fails in the
// read or write with its overflow error instead of wrapping to a real sector.
uint64_t lbaOffset(uint64_t lba, uint32_t sectorSize) {
    // The limit is tested by division because the product itself would wrap. With 512-byte sectors
    // LBA 2 gives 1024. The sector size must not be zero.
    return lba > UINT64_MAX / sectorSize ? UINT64_MAX : lba * sectorSize;
}

// A whole number of sectors is left as it is: 16384 bytes stay 16384 with 512-byte sectors, while
// 640 bytes become 1024.
uint64_t roundUpToSectors(uint64_t bytes, uint32_t sectorSize) {
    return (bytes + sectorSize - 1) / sectorSize * sectorSize;
}

// The codec's view of our parsed header, for its array checks.
gpt::Header codecHeader(const gptHeader& h) {
    // Only the three array fields are filled in and the rest keep their defaults. Checks that need
    // a header's place or usable range must parse rawSector instead, as checkGPTCopies does.
    gpt::Header out;
    out.numberOfEntries = h.numberOfEntries;
    out.sizeOfPartitionEntry = h.sizeOfPartitionEntry;
    out.partitionEntryArrayCrc = h.partitionEntryArrayCRC;
    return out;
}

// Counts whole entries only, so trailing bytes shorter than an entry are ignored. The entry size
// must not be zero; both callers compare it with gpt::kMinEntrySize first.
uint32_t entryCount(std::span<const std::byte> array, uint32_t entrySize) {
    const uint64_t whole = array.size() / entrySize;
    return whole > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(whole);
}

// Changes only the first and last LBA of an entry. The codec serializes whole
// entries, and a name that is not clean UTF-16 would not survive a round
// trip, so the entry is serialized twice (old and new range) and only the
// bytes that differ, which are the LBA fields, are copied into the array.
void setEntryRange(std::span<std::byte> entry, uint64_t firstLBA, uint64_t lastLBA) {
    // Only the first gpt::kMinEntrySize bytes take part, so with a larger entry size the bytes
    // after them stay untouched.
    gpt::Entry e = gpt::parseEntry(entry);
    std::array<std::byte, gpt::kMinEntrySize> before{}, after{};
    gpt::serializeEntry(e, before);
    e.firstLba = firstLBA;
    e.lastLba = lastLBA;
    gpt::serializeEntry(e, after);
    // Moving the first LBA from 2048 (0x0800) to 1024 (0x0400) changes a single byte of that
    // field. Bytes equal in both serializations are left as the array has them, even where the
    // codec would have written something else.
    for (size_t i = 0; i < after.size(); ++i)
        if (before[i] != after[i]) entry[i] = after[i];
}

}  // namespace

Result<gpt::Guid> parseGPTGUID(std::string_view text) { return gpt::parseGuid(text); }

std::string formatGPTGUID(const gpt::Guid& guid) { return gpt::formatGuid(guid); }

bool gptEntryTypeMovable(const gpt::Guid& type) {
    static const gpt::Guid basicData = *gpt::parseGuid(gpt::kTypeBasicData);
    static const gpt::Guid recovery = *gpt::parseGuid(gpt::kTypeRecovery);
    return type == basicData || type == recovery;
}

// Turns a distance and a direction into a signed delta: 2048 sectors to the left give -2048.
// Capping the distance at the int64 maximum keeps both the cast and the negation within range.
Result<int64_t> moveDeltaSectors(uint64_t moveSectors, MoveDirection direction) {
    if (moveSectors == 0) return fail(Error::make("move sectors cannot be zero"));
    if (moveSectors > maxInt64) return fail(errorf("move sectors %d overflows int64", moveSectors));
    switch (direction) {
        case MoveDirection::Left: return -static_cast<int64_t>(moveSectors);
        case MoveDirection::Right: return static_cast<int64_t>(moveSectors);
    }
    // Reached only when the direction holds a value outside the two enumerators.
    return fail(Error::make("unsupported move direction"));
}

// Shifts a range whose two ends are both inclusive, keeping its length. For example [4096,8191]
// with delta -2048 becomes [2048,6143].
Result<std::pair<uint64_t, uint64_t>> movedLBARange(uint64_t startLBA, uint64_t endLBA, int64_t delta) {
    if (endLBA < startLBA) return fail(errorf("invalid LBA range [%d,%d]", startLBA, endLBA));
    if (delta < 0) {
        // The magnitude of a negative int64 fits in uint64 even for INT64_MIN.
        const uint64_t back = ~static_cast<uint64_t>(delta) + 1;
        // Testing the start is enough, because the end is never lower. A result that starts
        // exactly at LBA 0 passes here; checkUsableRange compares the range with the header's
        // limits later.
        if (back > startLBA) return fail(Error::make("left move crosses LBA 0"));
        return std::pair{startLBA - back, endLBA - back};
    }
    const uint64_t ahead = static_cast<uint64_t>(delta);
    // For a right move the end is the first to overflow, so the start needs no test of its own.
    if (endLBA > UINT64_MAX - ahead) return fail(Error::make("right move overflows LBA range"));
    return std::pair{startLBA + ahead, endLBA + ahead};
}

Result<std::vector<std::byte>> readGPTPartitionArray(platform::ReaderAt& reader, uint32_t sectorSize,
                                                     const gptHeader& header) {
    const gpt::Header h = codecHeader(header);
    // The entry count and size come from the disk, so they are checked before they decide how much
    // memory is allocated.
    TRY(gpt::checkSupportedArraySize(h));
    // The buffer covers whole sectors, so it may hold bytes after the last entry. They stay in the
    // array and are written back unchanged with it.
    std::vector<std::byte> array(roundUpToSectors(h.arrayBytes(), sectorSize));
    TRY(readFullAt(reader, array, lbaOffset(header.partitionEntryLBA, sectorSize)));
    // An array that fails its check is never returned, which lets completedGPTArray take a failure
    // here as the sign to try the other copy.
    TRY(gpt::checkArray(h, array));
    return array;
}

// Returns the first entry with this GUID along with its index, which callers need to edit the
// entry in place. An entry size below the codec's minimum is not parsed at all and ends in the
// same "not found" error.
Result<gptEntryMatch> findGPTPartitionEntry(std::span<const std::byte> array, uint32_t entrySize,
                                            const gpt::Guid& partitionGUID) {
    if (entrySize >= gpt::kMinEntrySize) {
        const uint32_t count = entryCount(array, entrySize);
        for (uint32_t i = 0; i < count; ++i) {
            gpt::Entry e = gpt::parseEntry(gpt::entryBytes(array, entrySize, i));
            if (e.unique == partitionGUID) return gptEntryMatch{std::move(e), i};
        }
    }
    return fail(errorf("partition GUID %s not found in GPT", formatGPTGUID(partitionGUID)));
}

Status validateGPTMoveDoesNotOverlap(std::span<const std::byte> array, uint32_t entrySize, const gpt::Guid& movingGUID,
                                     uint64_t finalStartLBA, uint64_t finalEndLBA) {
    // Both callers in this file run findGPTPartitionEntry first, and that already fails for an
    // entry size this small.
    if (entrySize < gpt::kMinEntrySize) return ok();
    const uint32_t count = entryCount(array, entrySize);
    // Only the first entry with the GUID is the one that moves; a second one
    // would otherwise be skipped here and could end up under the new range.
    std::optional<uint32_t> own;
    for (uint32_t i = 0; i < count; ++i) {
        const gpt::Entry e = gpt::parseEntry(gpt::entryBytes(array, entrySize, i));
        if (e.unique != movingGUID) continue;
        if (own)
            return fail(
                errorf("partition GUID %s appears in GPT entries %d and %d", formatGPTGUID(movingGUID), *own, i));
        own = i;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const gpt::Entry e = gpt::parseEntry(gpt::entryBytes(array, entrySize, i));
        // The moving entry is left out because a short move may overlap its own old range. When
        // the GUID is absent, own stays empty and all used entries are compared.
        if (!e.used() || (own && i == *own)) continue;
        // Both ranges are inclusive, so neighbours may touch: a final range [2048,6143] does not
        // collide with an entry starting at 6144, but does with one starting at 6143.
        if (e.lastLba >= finalStartLBA && finalEndLBA >= e.firstLba)
            return fail(errorf("final LBA range [%d,%d] overlaps partition entry %d [%d,%d]", finalStartLBA,
                               finalEndLBA, i, e.firstLba, e.lastLba));
    }
    return ok();
}

Result<std::pair<std::vector<std::byte>, uint32_t>> movedGPTPartitionArray(
    platform::ReaderAt& reader, uint32_t sectorSize, const gptHeader& header, const gpt::Guid& partitionGUID,
    uint64_t expectedStartLBA, uint64_t expectedEndLBA, uint64_t finalStartLBA, uint64_t finalEndLBA) {
    std::vector<std::byte> array = TRY(readGPTPartitionArray(reader, sectorSize, header));
    const uint32_t entrySize = header.sizeOfPartitionEntry;
    const uint64_t arrayBytes = codecHeader(header).arrayBytes();
    std::span<std::byte> entries(array.data(), arrayBytes);

    const gptEntryMatch match = TRY(findGPTPartitionEntry(entries, entrySize, partitionGUID));
    if (!gptEntryTypeMovable(match.entry.type))
        return fail(errorf("partition entry %d is not GPT basic data", match.index));
    if (match.entry.firstLba != expectedStartLBA || match.entry.lastLba != expectedEndLBA)
        return fail(errorf("partition entry %d LBA range changed: got [%d,%d], want [%d,%d]", match.index,
                           match.entry.firstLba, match.entry.lastLba, expectedStartLBA, expectedEndLBA));
    TRY(validateGPTMoveDoesNotOverlap(entries, entrySize, partitionGUID, finalStartLBA, finalEndLBA));

    setEntryRange(gpt::entryBytes(entries, entrySize, match.index), finalStartLBA, finalEndLBA);
    const uint32_t crc = gpt::checksum(entries);
    return std::pair{std::move(array), crc};
}

// Writes one copy of the table, the array before the header that describes it. It does not flush;
// applyGPTMoveUpdate does so after each copy.
Status writeGPTArrayAndHeader(platform::WriterAt& writer, uint32_t sectorSize, const gptHeader& header,
                              std::span<const std::byte> array, uint32_t arrayCRC) {
    TRY(writeFullAt(writer, array, lbaOffset(header.partitionEntryLBA, sectorSize)));
    // Re-parsing the sector as read gives the codec every field with its
    // value as it stands; serializing with the new array CRC then changes
    // that CRC and the header CRC and keeps every other byte.
    gpt::Header h = TRY(gpt::parseHeader(header.rawSector, header.currentLBA));
    h.partitionEntryArrayCrc = arrayCRC;
    const std::vector<std::byte> sector = gpt::serializeHeader(h, sectorSize);
    return writeFullAt(writer, sector, lbaOffset(header.currentLBA, sectorSize));
}

namespace {

// The moving entry's range before and after, in LBAs, from a request in bytes.
struct gptMoveRange {
    gpt::Guid guid;
    // Both ends of each range are inclusive, and both ranges have the same length.
    uint64_t startLBA = 0, endLBA = 0, finalStart = 0, finalEnd = 0;
};

Result<gptMoveRange> gptMoveRangeOf(const gptMoveSpec& move) {
    const uint32_t sectorSize = move.sectorSize;
    const uint64_t originalOffset = move.originalOffset, originalSize = move.originalSize;
    const uint64_t moveOffsetBytes = move.moveOffsetBytes;
    if (sectorSize == 0) return fail(Error::make("sector size cannot be zero"));
    if (originalOffset % sectorSize != 0)
        return fail(errorf("original offset %d is not aligned to sector size %d", originalOffset, sectorSize));
    const uint64_t startLBA = originalOffset / sectorSize;
    if (originalSize == 0 || originalSize % sectorSize != 0)
        return fail(errorf("original size %d is not aligned to sector size %d", originalSize, sectorSize));
    const uint64_t sectorCount = originalSize / sectorSize;
    if (moveOffsetBytes == 0 || moveOffsetBytes % sectorSize != 0)
        return fail(errorf("move offset %d is not aligned to sector size %d", moveOffsetBytes, sectorSize));
    const uint64_t moveSectors = moveOffsetBytes / sectorSize;

    gptMoveRange r;
    r.guid = TRY(parseGPTGUID(move.partitionGUID));
    if (sectorCount == 0) return fail(Error::make("partition sector count cannot be zero"));
    if (startLBA > UINT64_MAX - (sectorCount - 1)) return fail(Error::make("partition end LBA overflows"));
    const int64_t delta = TRY(moveDeltaSectors(moveSectors, move.direction));
    r.startLBA = startLBA;
    r.endLBA = startLBA + sectorCount - 1;
    std::tie(r.finalStart, r.finalEnd) = TRY(movedLBARange(r.startLBA, r.endLBA, delta));
    return r;
}

// Keeps the moved partition inside the area the header allows for partitions, away from the table
// itself. For a completion, the primary passed in may have been rebuilt from the backup, which
// then supplies these limits.
Status checkUsableRange(const gptHeader& primary, const gptMoveRange& r) {
    if (r.finalStart < primary.firstUsableLBA)
        return fail(errorf("final start LBA %d is before first usable LBA %d", r.finalStart, primary.firstUsableLBA));
    if (r.finalEnd > primary.lastUsableLBA)
        return fail(errorf("final end LBA %d is after last usable LBA %d", r.finalEnd, primary.lastUsableLBA));
    return ok();
}

struct gptHeaders {
    gptHeader primary, backup;
};

// The strict reader for a new move: either header failing ends it. The backup is found through the
// primary's own backupLBA, so the primary has to be read first.
Result<gptHeaders> readGPTHeaders(platform::ReaderAt& reader, uint32_t sectorSize) {
    Result<gptHeader> primary = readGPTHeaderAt(reader, sectorSize, 1);
    if (!primary) return fail(errorf("read primary GPT header: %w", primary.error()));
    Result<gptHeader> backup = readGPTHeaderAt(reader, sectorSize, primary->backupLBA);
    if (!backup) return fail(errorf("read backup GPT header: %w", backup.error()));
    return gptHeaders{std::move(*primary), std::move(*backup)};
}

// A header for `lba` rebuilt from the other copy's sound one, as the commit
// would have written it: the same table, this copy's own places.
Result<gptHeader> mirroredHeader(const gptHeader& sound, uint64_t lba, uint64_t entryLBA, uint32_t sectorSize) {
    gpt::Header h = TRY(gpt::parseHeader(sound.rawSector, sound.currentLBA));
    h.rawSector.clear();
    h.currentLba = lba;
    h.backupLba = sound.currentLBA;
    h.partitionEntryLba = entryLBA;
    // Starting from the other copy keeps the entry count, entry size, usable limits and array CRC.
    // The raw sector and the three places must then agree, because later steps use the fields for
    // offsets but parse the raw sector again for checks and writing.
    gptHeader out = sound;
    out.rawSector = gpt::serializeHeader(h, sectorSize);
    out.currentLBA = lba;
    out.backupLBA = sound.currentLBA;
    out.partitionEntryLBA = entryLBA;
    return out;
}

// Both headers for finishing a commit. A power loss while one header was
// being written may have left it torn; the other copy then says what it
// held, and the torn one is written anew. `diskSizeBytes` (0: unknown)
// finds the backup when the primary cannot say where it is.
Result<gptHeaders> readGPTHeadersForCompletion(platform::ReaderAt& reader, uint32_t sectorSize,
                                               uint64_t diskSizeBytes) {
    Result<gptHeader> primary = readGPTHeaderAt(reader, sectorSize, 1);
    if (primary) {
        Result<gptHeader> backup = readGPTHeaderAt(reader, sectorSize, primary->backupLBA);
        if (backup) return gptHeaders{std::move(*primary), std::move(*backup)};
        // The backup's array is placed directly before its header. With 128 entries of 128 bytes
        // and 512-byte sectors it takes 32 sectors, so a backup header at LBA 1000 gets its array
        // at LBA 968.
        const uint64_t arraySectors = (codecHeader(*primary).arrayBytes() + sectorSize - 1) / sectorSize;
        // Keeps the subtraction below from wrapping and the array from starting at LBA 0.
        if (primary->backupLBA <= arraySectors) return fail(errorf("read backup GPT header: %w", backup.error()));
        gptHeader rebuilt =
            TRY(mirroredHeader(*primary, primary->backupLBA, primary->backupLBA - arraySectors, sectorSize));
        return gptHeaders{std::move(*primary), std::move(rebuilt)};
    }
    // Without a disk size, or with fewer than two sectors, there is no last sector to look in, so
    // the primary's error is final.
    if (diskSizeBytes / sectorSize < 2) return fail(errorf("read primary GPT header: %w", primary.error()));
    // The backup is looked for in the disk's last sector: 512000 bytes in 512-byte sectors put it
    // at LBA 999.
    Result<gptHeader> backup = readGPTHeaderAt(reader, sectorSize, diskSizeBytes / sectorSize - 1);
    if (!backup)
        return fail(errorf("read primary GPT header: %w", Error::join({primary.error(), backup.error()})));
    // The rebuilt primary header goes to LBA 1 with its array right after it at LBA 2.
    gptHeader rebuilt = TRY(mirroredHeader(*backup, 1, 2, sectorSize));
    return gptHeaders{std::move(rebuilt), std::move(*backup)};
}

// An array from a sound copy with the moving entry at its new range. A power
// loss in a commit can leave either copy's array out of step with its header
// (each is one write), and either copy with the entry already moved; the
// entry must be at one of its two ranges in the copy taken.
Result<std::vector<std::byte>> completedGPTArray(platform::ReaderAt& reader, uint32_t sectorSize,
                                                 const gptHeaders& headers, const gptMoveRange& r) {
    std::optional<Error> firstError;
    for (const gptHeader* header : {&headers.primary, &headers.backup}) {
        Result<std::vector<std::byte>> array = readGPTPartitionArray(reader, sectorSize, *header);
        if (!array) {
            if (!firstError) firstError = array.error();
            continue;
        }
        const uint32_t entrySize = header->sizeOfPartitionEntry;
        std::span<std::byte> entries(array->data(), codecHeader(*header).arrayBytes());
        const gptEntryMatch match = TRY(findGPTPartitionEntry(entries, entrySize, r.guid));
        if (!gptEntryTypeMovable(match.entry.type))
            return fail(errorf("partition entry %d is not GPT basic data", match.index));
        const bool before = match.entry.firstLba == r.startLBA && match.entry.lastLba == r.endLBA;
        const bool after = match.entry.firstLba == r.finalStart && match.entry.lastLba == r.finalEnd;
        if (!before && !after)
            return fail(errorf("partition entry %d LBA range changed: got [%d,%d], want [%d,%d] or [%d,%d]",
                               match.index, match.entry.firstLba, match.entry.lastLba, r.startLBA, r.endLBA,
                               r.finalStart, r.finalEnd));
        TRY(validateGPTMoveDoesNotOverlap(entries, entrySize, r.guid, r.finalStart, r.finalEnd));
        setEntryRange(gpt::entryBytes(entries, entrySize, match.index), r.finalStart, r.finalEnd);
        return std::move(*array);
    }
    return fail(errorf("no sound GPT copy: %w", *firstError));
}

// Writes the copies strictly one after the other, so an interruption in one leaves the other
// whole. A write or flush error returns at once, and a failure in the backup leaves the primary
// untouched.
Status applyGPTMoveUpdate(platform::ReaderWriterAt& rw, uint32_t sectorSize, const gptMoveUpdate& update,
                          MoveDirection direction, const MoveCheckpointFunc& checkpoint,
                          const MoveCheckpointWarningFunc& checkpointWarning) {
    // A device that cannot flush gets the same writes in the same order, only without the flushes
    // between them.
    auto* syncer = dynamic_cast<platform::Syncer*>(&rw);
    // A record that fails only causes a warning, since stopping between the two copies would leave
    // them describing different tables.
    auto emit = [&](const char* name) {
        (void)emitMoveCheckpoint(checkpoint, checkpointWarning, moveCheckpoint(name, direction, update.finalOffset),
                                 CheckpointFailure::WarningOnly);
    };

    emit("backup_gpt_apply_started");
    if (Status s = writeGPTArrayAndHeader(rw, sectorSize, update.backupHeader, update.backupArray, update.backupCRC);
        !s)
        return fail(errorf("write backup GPT: %w", s.error()));
    // Without this flush a device with a write cache could store the primary before the backup,
    // and a power loss could then damage both.
    if (syncer != nullptr)
        if (Status s = syncer->sync(); !s) return fail(errorf("flush backup GPT: %w", s.error()));
    emit("backup_gpt_applied");

    emit("primary_gpt_apply_started");
    if (Status s = writeGPTArrayAndHeader(rw, sectorSize, update.primaryHeader, update.primaryArray, update.primaryCRC);
        !s)
        return fail(errorf("write primary GPT: %w", s.error()));
    if (syncer != nullptr)
        if (Status s = syncer->sync(); !s) return fail(errorf("flush primary GPT: %w", s.error()));
    emit("primary_gpt_applied");
    return ok();
}

}  // namespace

Result<gptMoveUpdate> buildGPTMoveUpdate(platform::ReaderAt& reader, const gptMoveSpec& move) {
    const uint32_t sectorSize = move.sectorSize;
    const gptMoveRange r = TRY(gptMoveRangeOf(move));
    gptHeaders headers = TRY(readGPTHeaders(reader, sectorSize));
    TRY(checkUsableRange(headers.primary, r));

    auto backupMoved = movedGPTPartitionArray(reader, sectorSize, headers.backup, r.guid, r.startLBA, r.endLBA,
                                              r.finalStart, r.finalEnd);
    if (!backupMoved) return fail(errorf("update backup GPT array: %w", backupMoved.error()));
    auto primaryMoved = movedGPTPartitionArray(reader, sectorSize, headers.primary, r.guid, r.startLBA, r.endLBA,
                                               r.finalStart, r.finalEnd);
    if (!primaryMoved) return fail(errorf("update primary GPT array: %w", primaryMoved.error()));

    // Both arrays now carry the same change, so they still mirror each other
    // exactly when the copies as read did.
    if (Status s = checkGPTCopies(headers.primary, primaryMoved->first, headers.backup, backupMoved->first, sectorSize);
        !s)
        return fail(errorf("damaged GPT: %w", s.error()));

    gptMoveUpdate update;
    update.primaryHeader = std::move(headers.primary);
    update.backupHeader = std::move(headers.backup);
    update.primaryArray = std::move(primaryMoved->first);
    update.primaryCRC = primaryMoved->second;
    update.backupArray = std::move(backupMoved->first);
    update.backupCRC = backupMoved->second;
    update.finalOffset = r.finalStart * sectorSize;
    return update;
}

// Plans the rest of an interrupted commit. One accepted array is used for both copies, whatever
// mix of old and new the disk holds.
Result<gptMoveUpdate> buildGPTCommitCompletion(platform::ReaderAt& reader, const gptMoveSpec& move) {
    const uint32_t sectorSize = move.sectorSize;
    const gptMoveRange r = TRY(gptMoveRangeOf(move));
    gptHeaders headers = TRY(readGPTHeadersForCompletion(reader, sectorSize, move.diskSizeBytes));
    TRY(checkUsableRange(headers.primary, r));
    std::vector<std::byte> array = TRY(completedGPTArray(reader, sectorSize, headers, r));
    const uint32_t crc = gpt::checksum(std::span<const std::byte>(array.data(), codecHeader(headers.primary).arrayBytes()));
    // The copies must describe one table as they will be written: either
    // header may still carry the array CRC from before the commit.
    gpt::Header p = TRY(gpt::parseHeader(headers.primary.rawSector, headers.primary.currentLBA));
    gpt::Header b = TRY(gpt::parseHeader(headers.backup.rawSector, headers.backup.currentLBA));
    // Changes only these local copies. The headers in the update keep their old raw sectors, and
    // writeGPTArrayAndHeader puts the CRC in when it writes them.
    p.partitionEntryArrayCrc = b.partitionEntryArrayCrc = crc;
    Status sound = gpt::checkCopyPlacement(p, b, sectorSize);
    // Each further check runs only while the earlier ones passed, so the error reported is the
    // first one found.
    if (sound) sound = gpt::checkMirror(p, array, b, array);
    if (sound) sound = gpt::checkEntries(p, array);
    if (!sound) return fail(errorf("damaged GPT: %w", sound.error()));

    gptMoveUpdate update;
    update.primaryHeader = std::move(headers.primary);
    update.backupHeader = std::move(headers.backup);
    // This has to copy, because the same array is moved into the backup's place afterwards.
    update.primaryArray = array;
    update.primaryCRC = crc;
    update.backupArray = std::move(array);
    update.backupCRC = crc;
    update.finalOffset = r.finalStart * sectorSize;
    return update;
}

Result<uint64_t> completeGPTPartitionEntryMove(platform::ReaderWriterAt& rw, const gptMoveSpec& move,
                                               const MoveCheckpointFunc& checkpoint,
                                               const MoveCheckpointWarningFunc& checkpointWarning) {
    // If the plan cannot be built, this returns before any write or checkpoint.
    const gptMoveUpdate update = TRY(buildGPTCommitCompletion(rw, move));
    TRY(applyGPTMoveUpdate(rw, move.sectorSize, update, move.direction, checkpoint, checkpointWarning));
    return update.finalOffset;
}

// Parses both raw sectors again, because placement and entry checks need header fields that
// codecHeader leaves out.
Status checkGPTCopies(const gptHeader& primary, std::span<const std::byte> primaryArray, const gptHeader& backup,
                      std::span<const std::byte> backupArray, uint32_t sectorSize) {
    const gpt::Header p = TRY(gpt::parseHeader(primary.rawSector, primary.currentLBA));
    const gpt::Header b = TRY(gpt::parseHeader(backup.rawSector, backup.currentLBA));
    TRY(gpt::checkCopyPlacement(p, b, sectorSize));
    TRY(gpt::checkMirror(p, primaryArray, b, backupArray));
    return gpt::checkEntries(p, primaryArray);
}

// Checks a disk's whole table without changing it, from the protective MBR to the agreement of the
// two copies. The order is forced: the primary header gives the backup's place, and each header
// gives its array's.
Status checkGPTDiskTable(platform::ReaderAt& reader, uint32_t sectorSize) {
    // The MBR takes 512 bytes, and the buffer below is a single sector.
    if (sectorSize < 512) return fail(errorf("sector size %d is smaller than a protective MBR", sectorSize));
    std::vector<std::byte> mbr(sectorSize);
    if (Status s = readFullAt(reader, mbr, 0); !s) return fail(errorf("read protective MBR: %w", s.error()));
    if (Status s = gpt::checkProtectiveMbr(mbr); !s) return fail(errorf("protective MBR: %w", s.error()));
    Result<gptHeader> primary = readGPTHeaderAt(reader, sectorSize, 1);
    if (!primary) return fail(errorf("read primary GPT header: %w", primary.error()));
    Result<gptHeader> backup = readGPTHeaderAt(reader, sectorSize, primary->backupLBA);
    if (!backup) return fail(errorf("read backup GPT header: %w", backup.error()));
    Result<std::vector<std::byte>> primaryArray = readGPTPartitionArray(reader, sectorSize, *primary);
    if (!primaryArray) return fail(errorf("read primary GPT array: %w", primaryArray.error()));
    Result<std::vector<std::byte>> backupArray = readGPTPartitionArray(reader, sectorSize, *backup);
    if (!backupArray) return fail(errorf("read backup GPT array: %w", backupArray.error()));
    if (Status s = checkGPTCopies(*primary, *primaryArray, *backup, *backupArray, sectorSize); !s)
        return fail(errorf("damaged GPT: %w", s.error()));
    return ok();
}

// A dry run: it builds the same plan as updateGPTPartitionEntryForMove and drops it, so on an
// unchanged disk both refuse the same requests.
Result<uint64_t> validateGPTPartitionEntryForMove(platform::ReaderAt& reader, const gptMoveSpec& move) {
    const gptMoveUpdate update = TRY(buildGPTMoveUpdate(reader, move));
    return update.finalOffset;
}

Result<uint64_t> updateGPTPartitionEntryForMove(platform::ReaderWriterAt& rw, const gptMoveSpec& move,
                                                const MoveCheckpointFunc& checkpoint,
                                                const MoveCheckpointWarningFunc& checkpointWarning) {
    // The plan is built from a fresh read of the disk, so an earlier validation is not relied on.
    const gptMoveUpdate update = TRY(buildGPTMoveUpdate(rw, move));
    TRY(applyGPTMoveUpdate(rw, move.sectorSize, update, move.direction, checkpoint, checkpointWarning));
    return update.finalOffset;
}

}  // namespace orlix::engine
