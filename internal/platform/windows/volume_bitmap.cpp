/*
 * Assembles a volume's cluster bitmap from successive answers and reads the cluster size out of a
 * raw boot sector. Both functions work only on what they are handed: the bitmap comes through a
 * callback that is given the next cluster wanted, and the sector as bytes. Anything incomplete or
 * unrecognised ends in an error, not a partial result.
 */
#include "internal/platform/windows/volume_bitmap.h"

#include <algorithm>
#include <cstring>

#include "internal/base/format.h"

namespace orlix::platform::windows {

Result<VolumeBitmap> collectVolumeBitmap(const std::function<Result<VolumeBitmapPiece>(int64_t)>& query) {
    VolumeBitmap out;
    int64_t next = 0;
    for (;;) {
        VolumeBitmapPiece piece = TRY(query(next));
        // Pieces are simply appended, so one starting at any other cluster would shift every bit
        // after it.
        if (piece.startingLcn != next || piece.bitmapSize < 0)
            return fail(errorf("volume bitmap answered from cluster %d, asked %d", piece.startingLcn, next));
        // Only the answer from cluster 0 counts the whole volume; later ones count just what is
        // left.
        if (next == 0) out.clusterCount = static_cast<uint64_t>(piece.bitmapSize);
        // Only the bytes that stand for clusters of the volume.
        const uint64_t wanted = (out.clusterCount + 7) / 8 - out.bits.size();
        // A volume of 20 clusters wants (20 + 7) / 8 = 3 bytes; surplus bytes in the answer are
        // dropped.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted, piece.bits.size()));
        out.bits.insert(out.bits.end(), piece.bits.begin(), piece.bits.begin() + static_cast<ptrdiff_t>(take));
        if (!piece.moreData || out.bits.size() * 8 >= out.clusterCount) break;
        // Clusters are still wanted here, so an empty piece would repeat the same question
        // forever.
        if (take == 0) return fail(Error::make("volume bitmap made no progress"));
        next = static_cast<int64_t>(out.bits.size() * 8);
    }
    if (out.bits.size() * 8 < out.clusterCount)
        return fail(errorf("volume bitmap holds %d clusters, %d expected", uint64_t{out.bits.size()} * 8,
                           out.clusterCount));
    return out;
}

Result<BootSectorGeometry> bootSectorGeometry(std::span<const std::byte> sector) {
    if (sector.size() < 512) return fail(Error::make("volume boot sector is not NTFS or FAT"));
    auto byte = [&](size_t i) { return static_cast<uint8_t>(sector[i]); };
    BootSectorGeometry g;
    g.ntfs = std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0;
    // Little-endian: bytes 0x00, 0x02 give 512.
    g.bytesPerSector = byte(11) | (uint64_t{byte(12)} << 8);
    // For example 0xF8 on NTFS gives 1 << (256 - 248) = 256 sectors.
    const uint8_t spc = byte(13);
    // NTFS writes clusters of 128 sectors and more as a negative power of two.
    const uint64_t sectorsPerCluster = g.ntfs && spc > 0x80 ? uint64_t{1} << (256 - spc) : spc;
    // FAT is accepted by its end signature and a power-of-two cluster, not by a name.
    const bool fat = !g.ntfs && byte(510) == 0x55 && byte(511) == 0xAA && sectorsPerCluster != 0 &&
                     (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
    if ((!g.ntfs && !fat) || g.bytesPerSector < 512 || (g.bytesPerSector & (g.bytesPerSector - 1)) != 0 ||
        sectorsPerCluster == 0)
        return fail(Error::make("volume boot sector is not NTFS or FAT"));
    g.clusterSize = g.bytesPerSector * sectorsPerCluster;
    return g;
}

}  // namespace orlix::platform::windows
