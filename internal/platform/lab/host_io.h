// Host file access for the lab, the same on Linux and in the MinGW build:
// whole-file helpers and an RAII file with positioned reads and writes and a
// durable flush. Errors name the call and the host path.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"

#ifndef _WIN32
struct stat;
#endif

namespace orlix::lab {

enum class HostOpen { Read, ReadWrite, CreateExclusive, CreateTruncate, Append };

class HostFile {
public:
    // Errors: "open <path>: <system message>"; errno is kept in code().
    static Result<HostFile> open(const std::string& path, HostOpen mode);
    HostFile() = default;
    HostFile(HostFile&& other) noexcept;
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile();

    Result<uint64_t> size();
    // Reads up to buffer.size() bytes at `offset`; fewer only at the end.
    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset);
    Status writeAt(std::span<const std::byte> data, uint64_t offset);
    // Appends at the end (files opened with Append or any write mode).
    Status write(std::span<const std::byte> data);
    Result<size_t> read(std::span<std::byte> buffer);
    // The file's size, leaving its position where it is.
    Result<uint64_t> length();
    // Copies up to `length` bytes from `source`'s position to this file's
    // position inside the host system, without passing them through this
    // process, and moves both positions past them. Answers the bytes copied,
    // 0 at the source's end; nullopt, with nothing done, where the host
    // cannot copy between these two files.
    Result<std::optional<size_t>> copyFrom(HostFile& source, size_t length);
    // Hands what was written to the host system, where every process sees
    // it. Not a host fsync: the host's own durability is no part of the lab,
    // whose simulated power loss decides what a flush kept (power_loss.h);
    // syncing the host's disk made every flush cost milliseconds.
    Status sync();
    Status close();
    Status truncate(uint64_t size);
    const std::string& path() const { return path_; }

private:
    HostFile(std::FILE* f, std::string path, std::optional<uint64_t> position)
        : file_(f), path_(std::move(path)), position_(position) {}
    // Puts the descriptor where the stream's position is said to be, before
    // a call that uses or moves the position, and forgets the position.
    Status settle();
    std::FILE* file_ = nullptr;
    std::string path_;
    // The stream's position where it is known without asking the host (after
    // an open, and after host copies and positioned reads and writes, which
    // leave the descriptor alone); `pending`: the descriptor is not there
    // yet. Copies and positioned I/O then cost no seeks.
    std::optional<uint64_t> position_;
    bool pending_ = false;
    bool append_ = false;  // opened with HostOpen::Append
};

// The system's message for an errno value.
std::string systemMessage(int code);
// The errno of the last failed call of this module on this thread is not
// kept; these helpers report it in the error text only.
Result<std::string> readHostFile(const std::string& path);
// Writes a temporary file beside `path` and renames it over `path`.
Status writeHostFileAtomic(const std::string& path, std::string_view text);
Status appendHostText(const std::string& path, std::string_view text);

// Appends text to one host file, keeping it open between appends: the logs
// take a line on every change, and opening and closing the file each time
// cost more than the write. Each append is one write at the end (O_APPEND),
// so other processes appending to the same file interleave whole lines, and
// every line is in the file as soon as append returns. A file removed or
// replaced meanwhile (its link count 0) is opened again by its path.
class HostAppender {
public:
    explicit HostAppender(std::string path) : path_(std::move(path)) {}
    HostAppender(const HostAppender&) = delete;
    HostAppender& operator=(const HostAppender&) = delete;
    ~HostAppender() { close(); }

    Status append(std::string_view text);
    // Lets go of the file (the next append opens it again).
    void close();

private:
    std::string path_;
    int fd_ = -1;
};
// What a flush of the file system holding `folder` asks of the host: only
// that the folder is there (see HostFile::sync).
Status syncHostFolder(const std::string& folder);

std::span<const std::byte> asBytes(std::string_view s);

// A file's modification time and size, as one look at the host (one stat),
// for caches that keep what they read until the file changes.
struct HostStamp {
    int64_t timeNs = 0;  // on the host's file clock
    uint64_t size = 0;
    bool operator==(const HostStamp&) const = default;
};
// nullopt when the file cannot be looked at (gone, no access).
std::optional<HostStamp> hostStamp(const std::string& path);
// Now, on the clock that stamps file times.
int64_t hostFileClockNowNs();

// What one look at a host path, not following a link in its last element,
// says: the type, the size (of a regular file; 0 otherwise) and the
// modification time.
struct HostEntry {
    std::filesystem::file_type type = std::filesystem::file_type::not_found;
    uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};
// nullopt when there is nothing at `path` (or it cannot be looked at).
std::optional<HostEntry> hostLstat(const std::string& path);
#ifndef _WIN32
// What a look that already took place found (a stat not following a link).
HostEntry hostEntryOf(const struct ::stat& st);
#endif

}  // namespace orlix::lab
