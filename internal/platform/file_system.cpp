#include "internal/platform/file_system.h"

#include "internal/base/format.h"

namespace orlix::platform {

const Error& errNotExist() {
    static const Error err = Error::make("file does not exist");
    return err;
}

const Error& errExist() {
    static const Error err = Error::make("file already exists");
    return err;
}

Result<uint64_t> FileSystem::freeSpace(std::string_view path) {
    return fail(errorf("GetDiskFreeSpaceEx %s: not supported", path));
}

Status FileSystem::flushVolume(std::string_view path) {
    return fail(errorf("FlushFileBuffers %s: not supported", path));
}

}  // namespace orlix::platform
