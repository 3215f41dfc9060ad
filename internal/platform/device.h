// Raw devices: a physical disk ("\\.\PhysicalDriveN") read and written at
// absolute byte offsets, and a volume device that can be locked and
// dismounted. Handles are owned by the returned objects and closed when they
// are destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::platform {

enum class DeviceAccess { Read, ReadWrite };

// Reads and writes at absolute offsets. Short transfers are reported by the
// returned count; an error means nothing can be said about the range.
class ReaderAt {
public:
    virtual ~ReaderAt() = default;
    virtual Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) = 0;
};

class WriterAt {
public:
    virtual ~WriterAt() = default;
    virtual Result<size_t> writeAt(std::span<const std::byte> data, uint64_t offset) = 0;
};

class ReaderWriterAt : public ReaderAt, public WriterAt {};

// A device that can flush its write cache (FlushFileBuffers / fsync). Code
// that takes any reader-writer flushes the ones that offer this and takes the
// others as they are.
class Syncer {
public:
    virtual ~Syncer() = default;
    virtual Status sync() = 0;
};

class DiskDevice : public ReaderWriterAt, public Syncer {
public:
    // IOCTL_DISK_UPDATE_PROPERTIES: asks the system to re-read the partition table.
    virtual Status updateProperties() = 0;
};

// Which clusters of a volume's file system are in use, as the file system
// itself says (FSCTL_GET_VOLUME_BITMAP). Every byte outside the cluster heap
// (boot region and tables before it, anything after its last cluster) is
// the file system's own and always counts as used.
struct VolumeAllocation {
    uint64_t clusterSize = 0;   // bytes
    uint64_t heapOffset = 0;    // bytes from the volume's start to cluster 0 (NTFS: 0; FAT: the data region)
    uint64_t clusterCount = 0;  // clusters the bitmap describes
    std::vector<uint8_t> bitmap;  // bit i (LSB first) set when cluster i is in use
};

class VolumeDevice {
public:
    virtual ~VolumeDevice() = default;
    // FSCTL_LOCK_VOLUME; held until the object is destroyed.
    virtual Status lock() = 0;
    // FSCTL_DISMOUNT_VOLUME
    virtual Status dismount() = 0;
    // The file system's cluster allocation, asked of the mounted volume (a
    // dismounted one has nothing to answer). A volume whose file system
    // cannot say (RAW, locked encryption, an unknown kind) fails; the
    // caller then treats every byte as used.
    virtual Result<VolumeAllocation> allocation() { return fail(Error::make("volume allocation: not supported")); }
};

class Devices {
public:
    virtual ~Devices() = default;
    // `path` is a device path such as "\\.\PhysicalDrive1".
    virtual Result<std::unique_ptr<DiskDevice>> openDisk(std::string_view path, DeviceAccess access) = 0;
    // `path` is a volume device path such as "\\.\D:" or "\\?\Volume{guid}"
    // (no trailing backslash), opened for reading and writing with shared access.
    virtual Result<std::unique_ptr<VolumeDevice>> openVolume(std::string_view path) = 0;
};

}  // namespace orlix::platform
