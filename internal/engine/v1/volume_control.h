// Exclusive volume lock and dismount. A volume path as the storage records
// give it (a drive letter "D", "D:", "D:\", or a device path such as
// "\\?\Volume{...}\") becomes a device path, the device is opened, locked and
// dismounted. The lock lives in the open handle: it is held until the handle
// is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// An open volume device. Destroying it closes the device and so releases a
// lock taken through it.
class VolumeHandle {
public:
    VolumeHandle(std::string path, std::unique_ptr<platform::VolumeDevice> device)
        : path_(std::move(path)), device_(std::move(device)) {}

    // The device path it was opened with, e.g. "\\.\D:".
    const std::string& path() const { return path_; }
    platform::VolumeDevice& device() { return *device_; }

private:
    std::string path_;
    std::unique_ptr<platform::VolumeDevice> device_;
};

// The file system control codes sent to a volume.
enum class VolumeControlCode : uint32_t {
    Lock = 0x00090018,      // FSCTL_LOCK_VOLUME
    Dismount = 0x00090020,  // FSCTL_DISMOUNT_VOLUME
};

// Opens and locks the volume. Path errors as normalizeVolumeHandlePath;
// a refused lock closes the device again and fails with
// "lock volume %s: %w" naming the device path.
Result<std::unique_ptr<VolumeHandle>> LockVolume(std::string_view volumePath);

// Dismounts through a locked handle; the handle stays open either way.
// A null handle fails with "volume handle is nil".
Status DismountVolume(VolumeHandle* handle);

// Opens the device at a normalised device path: "open volume %s: %w",
// "encode volume path %s: %w" for a path with an embedded NUL.
Result<std::unique_ptr<VolumeHandle>> openVolumeControlHandleWindows(std::string_view volumePath);

// Sends one control code; platform errors are returned as they are.
Status sendVolumeControlWindows(VolumeHandle* handle, VolumeControlCode controlCode);

// The device path of a volume path: "\\.\D:" for a drive letter in any
// accepted form, a "\\.\" or "\\?\" path as it is (trailing backslashes
// removed). Fails with "volume path is empty" or "unsupported volume path: %s".
Result<std::string> normalizeVolumeHandlePath(std::string_view volumePath);

// The upper-case drive letter of "d", "D:", "\\.\D:" or "\\?\d"; nullopt for
// anything else (a folder on a drive, a volume GUID path).
std::optional<char> volumePathDriveLetter(std::string_view path);

}  // namespace orlix::engine
