// Raw disks and volume devices: CreateFileW on the device path, transfers at
// absolute offsets, and the control codes of the storage stack.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/windows/handle.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

// One ReadFile or WriteFile moves at most this much; larger transfers loop.
constexpr size_t kMaxTransfer = 1u << 30;

OVERLAPPED at(uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

Result<UniqueHandle> openDevice(std::string_view path, DWORD access) {
    std::wstring wide = TRY(toWide(path));
    UniqueHandle handle(
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", path));
    return handle;
}

Status control(const UniqueHandle& handle, DWORD code, std::string_view call, std::string_view path) {
    DWORD returned = 0;
    if (!DeviceIoControl(handle.get(), code, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        return fail(lastOsError(call, path));
    }
    return ok();
}

class WindowsDisk final : public DiskDevice {
public:
    WindowsDisk(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

    // The handle is synchronous: OVERLAPPED only carries the offset, so no
    // shared file pointer moves and concurrent positions cannot mix.
    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) override {
        size_t done = 0;
        while (done < buffer.size()) {
            const auto chunk = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
            OVERLAPPED position = at(offset + done);
            DWORD got = 0;
            if (!ReadFile(handle_.get(), buffer.data() + done, chunk, &got, &position)) {
                const DWORD code = GetLastError();
                if (code == ERROR_HANDLE_EOF) break;
                return fail(osError("ReadFile", code, format("%s at offset %d", path_, offset + done)));
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    Result<size_t> writeAt(std::span<const std::byte> data, uint64_t offset) override {
        size_t done = 0;
        while (done < data.size()) {
            const auto chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
            OVERLAPPED position = at(offset + done);
            DWORD put = 0;
            if (!WriteFile(handle_.get(), data.data() + done, chunk, &put, &position)) {
                return fail(lastOsError("WriteFile", format("%s at offset %d", path_, offset + done)));
            }
            if (put == 0) break;
            done += put;
        }
        return done;
    }

    Status sync() override {
        if (!FlushFileBuffers(handle_.get())) return fail(lastOsError("FlushFileBuffers", path_));
        return ok();
    }

    Status updateProperties() override {
        return control(handle_, IOCTL_DISK_UPDATE_PROPERTIES, "DeviceIoControl(IOCTL_DISK_UPDATE_PROPERTIES)", path_);
    }

private:
    UniqueHandle handle_;
    std::string path_;
};

// Closing the handle releases the lock.
class WindowsVolume final : public VolumeDevice {
public:
    WindowsVolume(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

    Status lock() override { return control(handle_, FSCTL_LOCK_VOLUME, "DeviceIoControl(FSCTL_LOCK_VOLUME)", path_); }
    Status dismount() override {
        return control(handle_, FSCTL_DISMOUNT_VOLUME, "DeviceIoControl(FSCTL_DISMOUNT_VOLUME)", path_);
    }

private:
    UniqueHandle handle_;
    std::string path_;
};

class WindowsDevices final : public Devices {
public:
    Result<std::unique_ptr<DiskDevice>> openDisk(std::string_view path, DeviceAccess access) override {
        const DWORD rights = access == DeviceAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        UniqueHandle handle = TRY(openDevice(path, rights));
        return std::unique_ptr<DiskDevice>(new WindowsDisk(std::move(handle), std::string(path)));
    }

    Result<std::unique_ptr<VolumeDevice>> openVolume(std::string_view path) override {
        UniqueHandle handle = TRY(openDevice(path, GENERIC_READ | GENERIC_WRITE));
        return std::unique_ptr<VolumeDevice>(new WindowsVolume(std::move(handle), std::string(path)));
    }
};

}  // namespace

std::unique_ptr<Devices> makeDevices() { return std::make_unique<WindowsDevices>(); }

}  // namespace orlix::platform::windows
