/*
 * Supplies the shared error values and the default behaviour that a platform's file classes
 * inherit unless they override it.
 */
#include "internal/platform/file_system.h"

#include "internal/base/format.h"

namespace orlix::platform {

const Error& errNotExist() {
    // A function static is built once, so each call returns the same object, as recognition by
    // identity requires.
    static const Error err = Error::make("file does not exist");
    return err;
}

const Error& errExist() {
    static const Error err = Error::make("file already exists");
    return err;
}

const Error& errNotSupported() {
    static const Error err = Error::make("not supported");
    return err;
}

std::expected<size_t, CopyError> WritableFile::copyFrom(ReadableFile& source, std::span<std::byte> buffer) {
    auto n = source.read(buffer);
    if (!n) return std::unexpected(CopyError{CopySide::Read, n.error()});
    // Zero ends the caller's copy loop, and nothing is written.
    if (*n == 0) return 0;
    // Only the bytes just read: with 100 read into a 4096-byte buffer, the other 3996 are stale.
    if (auto st = write(buffer.first(*n)); !st) return std::unexpected(CopyError{CopySide::Write, st.error()});
    return *n;
}

Result<uint64_t> FileSystem::freeSpace(std::string_view path) {
    return fail(Error::wrapping(format("GetDiskFreeSpaceEx %s: not supported", path), {errNotSupported()}));
}

Status FileSystem::flushVolume(std::string_view path) {
    return fail(Error::wrapping(format("FlushFileBuffers %s: not supported", path), {errNotSupported()}));
}

}  // namespace orlix::platform
