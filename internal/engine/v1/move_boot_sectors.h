// Bringing a moved volume's boot sectors to its new place.
//
// The copy carries the volume's boot sectors along unchanged, so at the new
// place they still record the old first sector (internal/base/
// boot_sector_codec.h). Once the copy is complete and flushed nothing of the
// source is needed any more; before the GPT commit, every boot sector at the
// destination whose field records the old first sector is given the new one,
// written back as whole disk sectors at sector-aligned offsets, and the
// device is flushed before the commit's first write.
//
// Safe to run again at any time: a field that already records the new place
// is left alone, so a commit resumed after a power loss runs it once more and
// writes nothing, or writes what the lost run did not make durable. A copy
// resumed from the source brings the old value back, and the run after it
// changes it again. Only the destination's boot sectors are ever written,
// and only inside the partition's new range.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/move_direction.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// A moved partition: where it was and is, in bytes, and the disk's logical
// sector size, the unit of the hidden-sectors field and of every transfer.
struct movedVolumePlace {
    uint32_t sectorSize = 0;
    uint64_t originalOffset = 0;
    uint64_t finalOffset = 0;
    uint64_t size = 0;
};

// The disk sectors to rewrite, and words for what was found.
struct bootSectorUpdate {
    struct SectorWrite {
        uint64_t offset = 0;           // disk byte offset, a multiple of the sector size
        std::vector<std::byte> bytes;  // whole sectors
    };
    std::vector<SectorWrite> writes;
    std::vector<std::string> notes;     // none for a volume without a recognised boot sector
    std::vector<std::string> warnings;  // what stays wrong, and why
    std::string changedNote;            // the note naming the changed sectors; "" when none changes
};

// Reads the boot sectors at the destination and works out the change. Never
// fails: a read error or an unusable sector size is a warning, with no writes.
bootSectorUpdate planBootSectorUpdate(platform::ReaderAt& disk, const movedVolumePlace& place);

// Writes each sector, then flushes a device that can flush. Errors:
// "write boot sector at %d: %w", "flush boot sectors: %w".
[[nodiscard]] Status writeBootSectorUpdate(platform::ReaderWriterAt& disk, const bootSectorUpdate& update);

struct bootSectorsOutcome {
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
};

// The whole step of a move: plan, `beforeWrite` (only when something is to
// be written; may be empty), write and flush, then the warning-only
// checkpoint "boot_sectors_updated" carrying the changed note, and one
// console line per note and warning. Never fails and never stops the move:
// a failure leaves the fields as they were (which is how every move left
// them before) and becomes a warning, "boot sectors not updated: %w".
bootSectorsOutcome updateMovedBootSectors(platform::ReaderWriterAt& disk, const movedVolumePlace& place,
                                          MoveDirection direction, const MoveCheckpointFunc& checkpoint,
                                          const MoveCheckpointWarningFunc& checkpointWarning,
                                          const std::function<Status()>& beforeWrite);

}  // namespace orlix::engine
