// Which bytes an undone move copies back: the source bytes its writes
// overwrote, from the place they were copied to, in the opposite direction.
#include <gtest/gtest.h>

#include "internal/engine/v1/move_rollback.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;

TEST(MoveRollback, RegionCoversExactlyTheOverwrittenSource) {
    const struct {
        const char* name;
        MoveDirection direction;
        uint64_t distance, written;
        moveRollbackRegion want;
    } cases[] = {
        // A partition of 8 MiB at 100 MiB.
        {"left, nothing written", MoveDirection::Left, 1 * MiB, 0,
         {99 * MiB, 100 * MiB, 0, 1 * MiB, MoveDirection::Right}},
        {"left, written up to the distance: nothing overwritten", MoveDirection::Left, 2 * MiB, 2 * MiB,
         {98 * MiB, 100 * MiB, 0, 2 * MiB, MoveDirection::Right}},
        {"left, head overwritten", MoveDirection::Left, 1 * MiB, 3 * MiB,
         {99 * MiB, 100 * MiB, 2 * MiB, 1 * MiB, MoveDirection::Right}},
        {"right, tail overwritten", MoveDirection::Right, 1 * MiB, 3 * MiB,
         {107 * MiB, 106 * MiB, 2 * MiB, 1 * MiB, MoveDirection::Left}},
        {"right, farther than the size: nothing overwritten", MoveDirection::Right, 16 * MiB, 8 * MiB,
         {116 * MiB, 100 * MiB, 0, 16 * MiB, MoveDirection::Left}},
        {"right, all written", MoveDirection::Right, 1 * MiB, 8 * MiB,
         {102 * MiB, 101 * MiB, 7 * MiB, 1 * MiB, MoveDirection::Left}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moveRollbackRegionOf(100 * MiB, 8 * MiB, c.distance, c.direction, c.written), c.want);
    }
}

TEST(MoveRollback, AFailedWriteCountsItsWholeChunkAsWritten) {
    MoveDataFailure f;
    f.writtenWalkBytes = 2 * MiB;
    EXPECT_EQ(moveFailureWrittenWalkBytes(f, 100 * MiB, 8 * MiB, MoveDirection::Left), 2 * MiB);
    f.copy.failedChunk = CopyChunk{102 * MiB, 101 * MiB, 1 * MiB};
    EXPECT_EQ(moveFailureWrittenWalkBytes(f, 100 * MiB, 8 * MiB, MoveDirection::Left), 2 * MiB) << "a read failed";
    f.copy.writeFailed = true;
    EXPECT_EQ(moveFailureWrittenWalkBytes(f, 100 * MiB, 8 * MiB, MoveDirection::Left), 3 * MiB);
    // Right: the walk runs from the tail; the chunk at 105 MiB ends the walk's third MiB.
    f.copy.failedChunk = CopyChunk{105 * MiB, 106 * MiB, 1 * MiB};
    EXPECT_EQ(moveFailureWrittenWalkBytes(f, 100 * MiB, 8 * MiB, MoveDirection::Right), 3 * MiB);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
