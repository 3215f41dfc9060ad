// Owners of Win32 handles: closed exactly once, on every way out. Internal
// to internal/platform/windows (includes <windows.h>).
#pragma once

#include <windows.h>

#include <utility>

namespace orlix::platform::windows {

// A kernel handle closed with CloseHandle. Both "no handle" values (null
// and INVALID_HANDLE_VALUE) count as empty.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : handle_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    // Closes now and reports whether the system accepted the close.
    bool close() {
        if (!valid()) return true;
        const BOOL closed = CloseHandle(std::exchange(handle_, nullptr));
        return closed != FALSE;
    }
    void reset() { close(); }

private:
    HANDLE handle_ = nullptr;
};

// A registry key closed with RegCloseKey.
class UniqueKey {
public:
    UniqueKey() = default;
    ~UniqueKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    HKEY* out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace orlix::platform::windows
