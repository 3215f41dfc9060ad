#include "internal/platform/lab/host_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/system.h"

namespace orlix::lab {

namespace {

void closeFd(int fd) {
    if (fd < 0) return;
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

Result<HostLock> HostLock::acquire(const std::string& path) {
#ifdef _WIN32
    // A file opened without sharing refuses every other opener until it is
    // closed, which the system does when the process ends.
    int fd = -1;
    const errno_t err = _sopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (err == EACCES) return fail(errorf("lock %s: %w", path, platform::errAnotherInstance()));
    if (err != 0) return fail(errorf("lock %s: %s", path, systemMessage(err)));
    return HostLock(fd);
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errorf("lock %s: %s", path, systemMessage(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return fail(errorf("lock %s: %w", path, platform::errAnotherInstance()));
        return fail(errorf("lock %s: %s", path, systemMessage(code)));
    }
    return HostLock(fd);
#endif
}

HostLock& HostLock::operator=(HostLock&& other) noexcept {
    if (this != &other) {
        closeFd(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

HostLock::~HostLock() { closeFd(fd_); }

}  // namespace orlix::lab
