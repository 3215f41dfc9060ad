/*
 * Turns a volume's cluster bitmap into the byte ranges a copy has to read. moveCopyRuns first
 * checks that the allocation fits the partition, then lists the exact used ranges in ascending
 * order, and last folds short holes into their neighbours. The byte counts are sums over such a
 * list.
 */
#include "internal/engine/v1/move_copy_runs.h"


#include "internal/base/format.h"

namespace orlix::engine {

namespace {

// Bits count from the lowest in each byte: cluster 10 is bit 2 of byte 1. The caller keeps i
// inside the bitmap.
bool clusterUsed(const std::vector<uint8_t>& bitmap, uint64_t i) { return (bitmap[i / 8] >> (i % 8)) & 1u; }

// Appends [offset, offset+size), joining it to the last run when they touch.
void append(std::vector<CopyRun>& runs, uint64_t offset, uint64_t size) {
    // A heap that starts at 0 or ends with the partition gives an empty range, which must not
    // become a run.
    if (size == 0) return;
    if (!runs.empty() && runs.back().offset + runs.back().size == offset) {
        runs.back().size += size;
        return;
    }
    runs.push_back({offset, size});
}

// The next cluster from `i` whose bit equals `used`, or `count`. Whole bytes
// of the other kind are passed at once: bitmaps are long and mostly uniform.
uint64_t nextWithBit(const std::vector<uint8_t>& bitmap, uint64_t i, uint64_t count, bool used) {
    const uint8_t skip = used ? 0x00 : 0xFF;
    while (i < count) {
        // Needs a byte edge and eight clusters left, so spare bits past the last cluster have no
        // say. With 12 clusters, byte 1 is tested bit by bit.
        if (i % 8 == 0 && i + 8 <= count && bitmap[i / 8] == skip) {
            i += 8;
            continue;
        }
        if (clusterUsed(bitmap, i) == used) return i;
        ++i;
    }
    return count;
}

}  // namespace

Result<std::vector<CopyRun>> moveCopyRuns(const platform::VolumeAllocation& a, uint64_t partitionSize, uint64_t unit,
                                          uint64_t mergeGap) {
    if (a.clusterSize == 0) return fail(Error::make("volume allocation has no cluster size"));
    if (unit == 0 || a.clusterSize % unit != 0 || a.heapOffset % unit != 0 || partitionSize % unit != 0)
        return fail(errorf("volume allocation of %d-byte clusters from %d is not in whole %d-byte sectors",
                           a.clusterSize, a.heapOffset, unit));
    // Done in 128 bits because 2^52 clusters of 4096 bytes would wrap to 0 in 64 bits and pass the
    // size check.
    const unsigned __int128 heapEnd =
        static_cast<unsigned __int128>(a.clusterCount) * a.clusterSize + a.heapOffset;
    if (heapEnd > partitionSize)
        return fail(errorf("volume allocation of %d clusters of %d bytes from %d does not fit the partition of %d bytes",
                           a.clusterCount, a.clusterSize, a.heapOffset, partitionSize));
    // Rounds up without adding first, which could overflow: 17 clusters need 2 + 1 = 3 bytes.
    if (a.bitmap.size() < a.clusterCount / 8 + (a.clusterCount % 8 != 0))
        return fail(errorf("volume bitmap holds %d clusters, %d expected", uint64_t{a.bitmap.size()} * 8,
                           a.clusterCount));

    // With a heap at 4096, four 4096-byte clusters of which 1 and 2 are used, and a partition of
    // 24576 bytes, this gives [0, 4096), [8192, 16384) and [20480, 24576).
    std::vector<CopyRun> exact;
    append(exact, 0, a.heapOffset);
    for (uint64_t i = nextWithBit(a.bitmap, 0, a.clusterCount, true); i < a.clusterCount;) {
        const uint64_t end = nextWithBit(a.bitmap, i, a.clusterCount, false);
        append(exact, a.heapOffset + i * a.clusterSize, (end - i) * a.clusterSize);
        i = nextWithBit(a.bitmap, end, a.clusterCount, true);
    }
    const uint64_t tail = static_cast<uint64_t>(heapEnd);
    append(exact, tail, partitionSize - tail);

    std::vector<CopyRun> runs;
    for (const CopyRun& r : exact) {
        // A hole of exactly mergeGap stays a hole, and a gap of 0 merges nothing.
        if (!runs.empty() && r.offset - (runs.back().offset + runs.back().size) < mergeGap) {
            runs.back().size = r.offset + r.size - runs.back().offset;
            continue;
        }
        runs.push_back(r);
    }
    return runs;
}

uint64_t copyRunBytes(const std::vector<CopyRun>& runs) {
    uint64_t n = 0;
    for (const CopyRun& r : runs) n += r.size;
    return n;
}

uint64_t allocatedBytes(const platform::VolumeAllocation& a, uint64_t partitionSize) {
    // A unit of 1 lets every alignment through and a gap of 0 keeps holes out of the sum. If the
    // allocation is refused, the whole partition counts as used.
    Result<std::vector<CopyRun>> runs = moveCopyRuns(a, partitionSize, 1, 0);
    return runs ? copyRunBytes(*runs) : partitionSize;
}

}  // namespace orlix::engine
