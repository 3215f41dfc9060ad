// Reading a volume's cluster allocation through its handle: the cluster size
// from the boot sector, where cluster 0 lies (FSCTL_GET_RETRIEVAL_POINTER_BASE,
// FAT only; NTFS counts clusters from the volume's start) and the bitmap
// (FSCTL_GET_VOLUME_BITMAP), which arrives in pieces when it is larger than
// the buffer. The piecing and the boot sector are plain code, tested through
// fakes (tests/windows/volume_bitmap_test.cpp); devices.cpp sends the
// control codes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "internal/base/error.h"

namespace orlix::platform::windows {

// One answer of FSCTL_GET_VOLUME_BITMAP: the cluster its first bit stands
// for, the clusters from there to the volume's end, the bytes of bitmap it
// returned, and whether more follow (ERROR_MORE_DATA).
struct VolumeBitmapPiece {
    int64_t startingLcn = 0;
    int64_t bitmapSize = 0;
    std::vector<uint8_t> bits;
    bool moreData = false;
};

struct VolumeBitmap {
    uint64_t clusterCount = 0;
    std::vector<uint8_t> bits;
};

// Asks `query` from cluster 0 on, each time from the first cluster not yet
// answered, until an answer says no more data follows. Fails when an answer
// starts elsewhere than asked ("volume bitmap answered from cluster %d,
// asked %d") or brings nothing while saying more follows.
[[nodiscard]] Result<VolumeBitmap> collectVolumeBitmap(
    const std::function<Result<VolumeBitmapPiece>(int64_t startingLcn)>& query);

struct BootSectorGeometry {
    uint64_t bytesPerSector = 0;
    uint64_t clusterSize = 0;
    bool ntfs = false;
};

// From the first sector of an NTFS or FAT volume; "volume boot sector is not
// NTFS or FAT" otherwise.
[[nodiscard]] Result<BootSectorGeometry> bootSectorGeometry(std::span<const std::byte> sector);

}  // namespace orlix::platform::windows
