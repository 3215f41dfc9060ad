// An exclusive lock on a host file, held while the object lives and released
// by the host system when the process ends, however it ends (a crash or a
// kill included). What stands for a machine-wide named mutex on a lab.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace orlix::lab {

class HostLock {
public:
    // Creates `path` if needed and locks it without waiting. Errors:
    // errAnotherInstance() wrapped ("lock <path>: ...") while another process
    // holds it; the host's message for any other failure.
    static Result<HostLock> acquire(const std::string& path);
    HostLock(HostLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HostLock& operator=(HostLock&& other) noexcept;
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
    ~HostLock();

private:
    explicit HostLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace orlix::lab
