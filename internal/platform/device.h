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

class DiskDevice : public ReaderAt, public WriterAt {
public:
    // Flushes the device's write cache (FlushFileBuffers / fsync).
    virtual Status sync() = 0;
    // IOCTL_DISK_UPDATE_PROPERTIES: asks the system to re-read the partition table.
    virtual Status updateProperties() = 0;
};

class VolumeDevice {
public:
    virtual ~VolumeDevice() = default;
    // FSCTL_LOCK_VOLUME; held until the object is destroyed.
    virtual Status lock() = 0;
    // FSCTL_DISMOUNT_VOLUME
    virtual Status dismount() = 0;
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
