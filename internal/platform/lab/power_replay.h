// What a power loss leaves of the changes that were not durable: every one
// is undone on the host files, newest first, each with what it replaced, so
// the files return to their durable state; then the mode decides which come
// back, oldest first:
// - DropUnflushed: none.
// - DropRandom: each change whole with probability one half, as a disk
//   cache that reorders may leave them.
// - DropSectors: the sectors of each multi-sector data write with
//   probability one half each (a torn write); single-sector writes and
//   metadata changes as in DropRandom.
// A change that comes back must be consistent with the others: one that
// acts on a path whose last metadata change was dropped (a write to a file
// whose creation did not survive, a rename of a name that was never made)
// is dropped too, as is one whose path is not as it needs it to be.
// The choice comes from mt19937_64 seeded with the fault's seed, the same
// outcome for the same seed and changes on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orlix::lab {

enum class PowerLossMode { DropUnflushed, DropRandom, DropSectors };

// What a path held before a change replaced or removed it.
struct Snapshot {
    enum class Kind { File, Directory, Link };
    Kind kind = Kind::File;
    std::string bytes;  // a file's content, or a link's target text
};

// One change that is not durable yet.
struct Change {
    enum class Kind { DiskWrite, FileWrite, Create, Rename, Remove };
    Kind kind = Kind::DiskWrite;
    uint64_t n = 0;  // its number among the counted writes
    // The image, or the file's host path when the change was made (a
    // rename's source).
    std::string host;
    std::string to;          // Rename: the target's host path
    std::string now;         // FileWrite: the file's path now, "" once it has none
    std::string volumeGuid;  // file changes: the volume whose flush makes them durable
    uint32_t disk = 0;
    uint32_t sectorSize = 512;  // the unit a data write may tear in
    uint64_t offset = 0;
    std::vector<std::byte> before;  // what the range held, below the old end
    std::vector<std::byte> after;
    uint64_t oldSize = 0;  // FileWrite: the file's size before
    // Create: the file it truncated (none: the file was new); Rename: the
    // target it replaced; Remove: what it removed.
    std::optional<Snapshot> replaced;

    bool isData() const { return kind == Kind::DiskWrite || kind == Kind::FileWrite; }
};

// What `host` holds now, or nullopt when nothing is there.
Result<std::optional<Snapshot>> takeSnapshot(const std::string& host);

// Whether `host` is `root` or lies below it.
bool atOrBelow(const std::string& host, const std::string& root);

// The numbers of the changes by what became of them.
struct LossOutcome {
    std::vector<uint64_t> kept, dropped, torn;
};

// Puts the host files in the state the loss leaves (the files written are
// synced). `pending` is oldest first.
Result<LossOutcome> replayLoss(const std::vector<Change>& pending, PowerLossMode mode, uint64_t seed);

}  // namespace orlix::lab
