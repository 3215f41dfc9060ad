// Raw disks and volume devices: CreateFileW on the device path, transfers at
// absolute offsets, and the control codes of the storage stack.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/windows/handle.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/volume_bitmap.h"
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

Result<UniqueHandle> openDevice(std::string_view path, DWORD access, DWORD flags = 0) {
    std::wstring wide = TRY(toWide(path));
    UniqueHandle handle(
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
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

// One request on an overlapped handle, waited for by the calling thread: the
// system fills in the byte count and the outcome. Each request has an event
// of its own, so requests from two threads never wake each other.
struct Completion {
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

template <class Issue>
Result<Completion> waitFor(HANDLE handle, uint64_t offset, std::string_view path, Issue issue) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return fail(lastOsError("CreateEventW", path));
    OVERLAPPED request = at(offset);
    request.hEvent = event.get();
    if (!issue(&request)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) return Completion{0, code};
    }
    Completion done;
    if (!GetOverlappedResult(handle, &request, &done.bytes, TRUE)) done.error = GetLastError();
    return done;
}

// The disk handle is opened for overlapped I/O. The mover reads on one thread
// while it writes on another, and the system runs the requests of a handle
// opened for synchronous I/O one at a time, which would undo that overlap.
// Every call still waits for its own request, and the offset travels in the
// request, so no file position is shared between threads.
class WindowsDisk final : public DiskDevice {
public:
    WindowsDisk(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) override {
        size_t done = 0;
        while (done < buffer.size()) {
            const auto chunk = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
            const Completion got = TRY(waitFor(handle_.get(), offset + done, path_, [&](OVERLAPPED* request) {
                return ReadFile(handle_.get(), buffer.data() + done, chunk, nullptr, request);
            }));
            if (got.error == ERROR_HANDLE_EOF) break;
            if (got.error != ERROR_SUCCESS)
                return fail(osError("ReadFile", got.error, format("%s at offset %d", path_, offset + done)));
            if (got.bytes == 0) break;
            done += got.bytes;
        }
        return done;
    }

    Result<size_t> writeAt(std::span<const std::byte> data, uint64_t offset) override {
        size_t done = 0;
        while (done < data.size()) {
            const auto chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
            const Completion put = TRY(waitFor(handle_.get(), offset + done, path_, [&](OVERLAPPED* request) {
                return WriteFile(handle_.get(), data.data() + done, chunk, nullptr, request);
            }));
            if (put.error != ERROR_SUCCESS)
                return fail(osError("WriteFile", put.error, format("%s at offset %d", path_, offset + done)));
            if (put.bytes == 0) break;
            done += put.bytes;
        }
        return done;
    }

    Status sync() override {
        if (!FlushFileBuffers(handle_.get())) return fail(lastOsError("FlushFileBuffers", path_));
        return ok();
    }

    Status updateProperties() override {
        // A control request on an overlapped handle needs its own OVERLAPPED too.
        const Completion done = TRY(waitFor(handle_.get(), 0, path_, [&](OVERLAPPED* request) {
            DWORD returned = 0;
            return DeviceIoControl(handle_.get(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned,
                                   request);
        }));
        if (done.error != ERROR_SUCCESS)
            return fail(osError("DeviceIoControl(IOCTL_DISK_UPDATE_PROPERTIES)", done.error, path_));
        return ok();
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

    Result<VolumeAllocation> allocation() override {
        const BootSectorGeometry geometry = TRY(readGeometry());
        VolumeAllocation a;
        a.clusterSize = geometry.clusterSize;
        // FAT counts clusters from its data region; NTFS from the volume's
        // start, where the control code is not answered.
        int64_t fileAreaSectors = 0;
        DWORD returned = 0;
        if (DeviceIoControl(handle_.get(), kGetRetrievalPointerBase, nullptr, 0, &fileAreaSectors,
                            sizeof fileAreaSectors, &returned, nullptr)) {
            a.heapOffset = static_cast<uint64_t>(fileAreaSectors) * geometry.bytesPerSector;
        } else if (!geometry.ntfs) {
            return fail(lastOsError("DeviceIoControl(FSCTL_GET_RETRIEVAL_POINTER_BASE)", path_));
        }
        VolumeBitmap bitmap = TRY(collectVolumeBitmap([&](int64_t start) { return bitmapPiece(start); }));
        a.clusterCount = bitmap.clusterCount;
        a.bitmap = std::move(bitmap.bits);
        return a;
    }

private:
    static constexpr DWORD kGetVolumeBitmap = 0x0009006F;             // FSCTL_GET_VOLUME_BITMAP
    static constexpr DWORD kGetRetrievalPointerBase = 0x00090234;     // FSCTL_GET_RETRIEVAL_POINTER_BASE
    static constexpr size_t kBitmapHeader = 16;                      // StartingLcn, BitmapSize
    static constexpr size_t kBitmapBuffer = kBitmapHeader + (1u << 20);

    Result<BootSectorGeometry> readGeometry() {
        // 4096 bytes: a whole sector for every sector size in use.
        std::vector<std::byte> sector(4096);
        OVERLAPPED position = at(0);
        DWORD got = 0;
        if (!ReadFile(handle_.get(), sector.data(), static_cast<DWORD>(sector.size()), &got, &position))
            return fail(lastOsError("ReadFile", path_));
        sector.resize(got);
        return bootSectorGeometry(sector);
    }

    Result<VolumeBitmapPiece> bitmapPiece(int64_t start) {
        std::vector<uint8_t> buffer(kBitmapBuffer);
        DWORD returned = 0;
        VolumeBitmapPiece piece;
        if (!DeviceIoControl(handle_.get(), kGetVolumeBitmap, &start, sizeof start, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_MORE_DATA)
                return fail(osError("DeviceIoControl(FSCTL_GET_VOLUME_BITMAP)", error, path_));
            piece.moreData = true;
        }
        if (returned < kBitmapHeader)
            return fail(errorf("DeviceIoControl(FSCTL_GET_VOLUME_BITMAP) %s: %d bytes answered", path_, returned));
        std::memcpy(&piece.startingLcn, buffer.data(), 8);
        std::memcpy(&piece.bitmapSize, buffer.data() + 8, 8);
        piece.bits.assign(buffer.begin() + kBitmapHeader, buffer.begin() + returned);
        return piece;
    }

    UniqueHandle handle_;
    std::string path_;
};

class WindowsDevices final : public Devices {
public:
    Result<std::unique_ptr<DiskDevice>> openDisk(std::string_view path, DeviceAccess access) override {
        const DWORD rights = access == DeviceAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        UniqueHandle handle = TRY(openDevice(path, rights, FILE_FLAG_OVERLAPPED));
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
