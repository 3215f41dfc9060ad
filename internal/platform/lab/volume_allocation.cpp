/*
 * Finds out which clusters of a FAT or NTFS volume inside a disk image are in use, as a bitmap
 * with the cluster size, count and start. readVolumeAllocation picks the reader by file system
 * kind. FAT is decoded here from the boot sector and first table, while NTFS goes through ntfs-3g,
 * which sees the partition as a read-only device built from the callbacks below. In the Windows
 * build, NTFS requests fail with an error.
 */
#include "internal/platform/lab/volume_allocation.h"

#include <cstring>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/volume.h>
}
#endif

namespace orlix::lab {

namespace {

// Reads a little-endian number of up to four bytes, starting from the highest: bytes 00 02 give
// 0x0200, or 512.
uint32_t le(const std::byte* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

// Turns a short read into an error, so callers can index the whole buffer.
Result<std::vector<std::byte>> readExactly(HostFile& image, uint64_t offset, uint64_t length, std::string_view what) {
    std::vector<std::byte> out(length);
    Result<size_t> n = image.readAt(out, offset);
    if (!n) return fail(errorf("%s at %d: %w", what, offset, n.error()));
    if (*n != length) return fail(errorf("%s at %d: the image ends", what, offset));
    return out;
}

// FAT12/16/32 as the boot sector lays it out; the first table tells which
// clusters are in use (any entry but 0).
Result<platform::VolumeAllocation> fatAllocation(const std::string& imagePath, uint64_t offset, uint64_t size) {
    HostFile image = TRY(HostFile::open(imagePath, HostOpen::Read));
    // 512 bytes hold the fields read below, the last of which ends at byte 39, whatever sector
    // size the volume declares.
    const std::vector<std::byte> boot = TRY(readExactly(image, offset, 512, "FAT boot sector"));
    const uint64_t bytesPerSector = le(&boot[11], 2), sectorsPerCluster = le(&boot[13], 1);
    const uint64_t reserved = le(&boot[14], 2), fats = le(&boot[16], 1), rootEntries = le(&boot[17], 2);
    // The 16-bit count is zero when the 32-bit field holds the value; the table size below follows
    // the same rule.
    const uint64_t totalSectors = le(&boot[19], 2) != 0 ? le(&boot[19], 2) : le(&boot[32], 4);
    const uint64_t fatSectors = le(&boot[22], 2) != 0 ? le(&boot[22], 2) : le(&boot[36], 4);
    // The sector and cluster sizes are divisors further down, so zeros must be refused first.
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || fats == 0 || fatSectors == 0)
        return fail(errorf("FAT boot sector at %d: not a FAT file system", offset));
    // Root entries take 32 bytes: 512 of them fill 32 sectors of 512. FAT32 declares none, which
    // gives 0.
    const uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t dataStart = reserved + fats * fatSectors + rootSectors;
    // The first test keeps the cluster count below from wrapping; the second keeps the volume
    // within its partition.
    if (dataStart > totalSectors || totalSectors * bytesPerSector > size)
        return fail(errorf("FAT boot sector at %d: the file system does not fit its partition", offset));
    const uint64_t clusters = (totalSectors - dataStart) / sectorsPerCluster;
    // FAT has no reliable type field, so the cluster count alone decides the entry width: 4084
    // clusters mean FAT12, 4085 mean FAT16 and 65525 mean FAT32.
    const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;

    const std::vector<std::byte> table =
        TRY(readExactly(image, offset + reserved * bytesPerSector, fatSectors * bytesPerSector, "FAT table"));
    platform::VolumeAllocation a{sectorsPerCluster * bytesPerSector, dataStart * bytesPerSector, clusters,
                                 std::vector<uint8_t>((clusters + 7) / 8)};
    for (uint64_t i = 0; i < clusters; ++i) {
        // Table entries 0 and 1 are reserved, so bit 0 of the bitmap describes cluster 2, the
        // first in the data area.
        const uint64_t n = i + 2;
        uint32_t entry = 0;
        // FAT12 entries take one and a half bytes: entry 2 starts at byte 3 and entry 3 at byte 4,
        // sharing that byte.
        const uint64_t at = bits == 12 ? n * 3 / 2 : n * static_cast<uint64_t>(bits / 8);
        if (at + (bits == 32 ? 4 : 2) > table.size()) return fail(errorf("FAT table at %d: too short", offset));
        // An even FAT12 entry is the low 12 bits of the two bytes read, an odd one the high 12.
        // FAT32 uses only 28 bits, so its top four are masked off and cannot make a free cluster
        // look used.
        if (bits == 12)
            entry = (n % 2 == 0 ? le(&table[at], 2) : le(&table[at], 2) >> 4) & 0xFFF;
        else if (bits == 16)
            entry = le(&table[at], 2);
        else
            entry = le(&table[at], 4) & 0x0FFFFFFF;
        // Lowest bit first, as in the NTFS bitmap: index 10 is bit 2 of byte 1.
        if (entry != 0) a.bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return a;
}

#ifdef _WIN32

Result<platform::VolumeAllocation> ntfsAllocation(const std::string& image, uint64_t offset, uint64_t) {
    return fail(errorf("read NTFS bitmap of %s at %d: NTFS is not supported by this build", image, offset));
}

#else

// A read-only ntfs-3g device over the partition's bytes inside the image.
struct PartitionDevice {
    // Borrowed from the Fd in ntfsAllocation, which closes it.
    int fd = -1;
    uint64_t base = 0;
    uint64_t size = 0;
    // Used by devSeek and devRead only; devPread takes its own offset.
    int64_t pos = 0;
};

// d_private is the state pointer given to ntfs_device_alloc, so that state must live as long as
// the device.
PartitionDevice& part(ntfs_device* dev) { return *static_cast<PartitionDevice*>(dev->d_private); }

// The image is already open, so only the device flags are set; devClose likewise leaves the
// descriptor alone.
int devOpen(ntfs_device* dev, int) {
    NDevSetOpen(dev);
    NDevSetReadOnly(dev);
    return 0;
}
int devClose(ntfs_device* dev) {
    NDevClearOpen(dev);
    return 0;
}
// Translates a partition offset into an image offset and cuts the read at the partition's end, so
// bytes of the next partition never show up. For a size of 1000, 200 bytes at 900 give 100, and a
// read at 1000 gives 0.
s64 devPread(ntfs_device* dev, void* buf, s64 count, s64 offset) {
    const PartitionDevice& p = part(dev);
    if (offset < 0 || count < 0) {
        errno = EINVAL;
        return -1;
    }
    if (static_cast<uint64_t>(offset) >= p.size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), p.size - static_cast<uint64_t>(offset));
    return ::pread(p.fd, buf, n, static_cast<off_t>(p.base + static_cast<uint64_t>(offset)));
}
// Does not check the new position; a negative one is refused by devPread at the next read.
s64 devSeek(ntfs_device* dev, s64 offset, int whence) {
    PartitionDevice& p = part(dev);
    const s64 from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? p.pos : static_cast<s64>(p.size);
    p.pos = from + offset;
    return p.pos;
}
s64 devRead(ntfs_device* dev, void* buf, s64 count) {
    const s64 n = devPread(dev, buf, count, part(dev).pos);
    if (n > 0) part(dev).pos += n;
    return n;
}
s64 devWrite(ntfs_device*, const void*, s64) {
    errno = EROFS;
    return -1;
}
s64 devPwrite(ntfs_device*, const void*, s64, s64) {
    errno = EROFS;
    return -1;
}
int devSync(ntfs_device*) { return 0; }
// Presents a regular file of the partition's size, not the image's.
int devStat(ntfs_device* dev, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(part(dev).size);
    return 0;
}
int devIoctl(ntfs_device*, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

// Filled by position, so the order must match the members of ntfs_device_operations.
ntfs_device_operations partitionDeviceOps = {devOpen,   devClose, devSeek, devRead,  devWrite,
                                             devPread,  devPwrite, devSync, devStat, devIoctl};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The locals are destroyed in reverse order: the volume is unmounted first, while `state` and the
// descriptor it reads through still exist.
Result<platform::VolumeAllocation> ntfsAllocation(const std::string& image, uint64_t offset, uint64_t size) {
    const std::string where = format("read NTFS bitmap of %s at %d", image, offset);
    Fd fd{::open(image.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return fail(errorf("%s: %s", where, systemMessage(errno)));
    PartitionDevice state{fd.fd, offset, size, 0};
    std::string name = format("%s@%d", image, offset);
    ntfs_device* dev = ntfs_device_alloc(name.c_str(), 0, &partitionDeviceOps, &state);
    if (dev == nullptr) return fail(errorf("%s: %s", where, systemMessage(errno)));
    ntfs_volume* vol = ntfs_device_mount(dev, NTFS_MNT_RDONLY);
    if (vol == nullptr) {
        // Saved before freeing the device, which may overwrite errno.
        const int err = errno;
        ntfs_device_free(dev);
        return fail(errorf("%s: %s", where, systemMessage(err)));
    }
    // Unmounting frees the device as well.
    struct Unmount {
        ntfs_volume* v;
        ~Unmount() { ntfs_umount(v, FALSE); }
    } unmount{vol};

    const uint64_t clusters = static_cast<uint64_t>(vol->nr_clusters);
    // NTFS numbers its clusters from the start of the partition, hence the start of 0, where FAT
    // gives the offset of its data area.
    platform::VolumeAllocation a{vol->cluster_size, 0, clusters, std::vector<uint8_t>((clusters + 7) / 8)};
    const s64 want = static_cast<s64>(a.bitmap.size());
    if (ntfs_attr_pread(vol->lcnbmp_na, 0, want, a.bitmap.data()) != want)
        return fail(errorf("%s: %s", where, systemMessage(errno)));
    // Bits past the last cluster mean nothing.
    if (clusters % 8 != 0) a.bitmap.back() &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
    return a;
}

#endif

}  // namespace

// `offset` and `size` give the partition's byte range in the image. The kind is taken from the
// caller, and one without a reader here is an error rather than an empty bitmap.
Result<platform::VolumeAllocation> readVolumeAllocation(const std::string& image, uint64_t offset, uint64_t size,
                                                        VolumeStart kind) {
    switch (kind) {
        case VolumeStart::Ntfs:
            return ntfsAllocation(image, offset, size);
        case VolumeStart::Fat:
            return fatAllocation(image, offset, size);
        default:
            return fail(Error::make("the volume holds no file system the lab can read"));
    }
}

}  // namespace orlix::lab
