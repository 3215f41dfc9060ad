// The third pass: every copied entry against what the scan recorded (type,
// size, modification time within 2 seconds, link text), and the contents by
// SHA-256 when the request asks for it.
#include "internal/engine/v1/file_migration_verify.h"

#include <memory>
#include <new>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/file_migration_copy.h"
#include "internal/engine/v1/file_migration_scan.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

using platform::FileInfo;
using platform::FileKind;
using platform::FileTime;

// One buffer of this size, 1,048,576 bytes, lives for the length of each sha256File call, so
// hashing a source and then its copy holds one at a time.
constexpr size_t kHashBuffer = 1 << 20;

// Subtracts the earlier time from the later, so the difference is never negative whichever side is
// newer. A difference equal to the tolerance still passes.
bool withinTolerance(FileTime a, FileTime b) {
    const auto diff = std::chrono::duration_cast<std::chrono::nanoseconds>(a > b ? a - b : b - a);
    return diff.count() <= kFileMigrationTimeToleranceNs;
}

// The expected time is the one recorded in the entry, not a fresh look at the source. Adding
// children to a directory changes its modification time, so a copy has to put the recorded time
// back after the children are written, or this check can fail.
Status verifyDir(const fileMigrationEntry& e, const std::string& targetPath) {
    auto info = platform::platform().files().stat(targetPath);
    if (!info) return fail(errorf("stat target directory: %w", info.error()));
    if (info->kind != FileKind::Directory) return fail(Error::make("target is not a directory"));
    if (!withinTolerance(info->modified, e.ModTime)) return fail(Error::make("directory modification time mismatch"));
    return ok();
}

// Runs the cheap checks first: a copy of the wrong kind, size or time is refused before a byte of
// its contents is read. Without verifyHash those checks alone decide.
Status verifyFile(const fileMigrationEntry& e, const std::string& targetPath, bool verifyHash) {
    auto info = platform::platform().files().stat(targetPath);
    if (!info) return fail(errorf("stat target file: %w", info.error()));
    if (info->kind != FileKind::File) return fail(Error::make("target is not a regular file"));
    if (info->size != e.Size) return fail(Error::make("file size mismatch"));
    if (!withinTolerance(info->modified, e.ModTime)) return fail(Error::make("file modification time mismatch"));
    if (!verifyHash) return ok();
    // The source is hashed as it is now, not as it was when scanned. A source whose contents
    // changed after the copy therefore fails here, even if the copy was faithful when made. Both
    // files are read from start to end, so this roughly doubles the reading per file.
    auto source = sha256File(e.SourcePath);
    if (!source) return fail(errorf("hash source file: %w", source.error()));
    auto target = sha256File(targetPath);
    if (!target) return fail(errorf("hash target file: %w", target.error()));
    if (*source != *target) return fail(Error::make("file hash mismatch"));
    return ok();
}

// Both links are read as links and their texts compared, so what they point at need not exist. No
// time or size is checked for a link.
Status verifySymlink(const fileMigrationEntry& e, const std::string& targetPath) {
    auto& files = platform::platform().files();
    auto source = files.readSymlink(e.SourcePath);
    if (!source) return fail(errorf("read source symlink: %w", source.error()));
    auto target = files.readSymlink(targetPath);
    if (!target) return fail(errorf("read target symlink: %w", target.error()));
    if (*source != *target) return fail(Error::make("symlink target mismatch"));
    // Windows keeps file links and directory links apart, and equal text does not prove equal
    // kind. The directory attribute of the copy must agree with the bit in the entry.
    const uint32_t attrs = TRY(getFileMigrationAttributes(targetPath));
    if (((attrs & platform::attr::Directory) != 0) != e.Mode.dirBit)
        return fail(Error::make("symlink directory type mismatch"));
    return ok();
}

}  // namespace

// Reads the file piece by piece, so memory use does not grow with its size. An empty file ends the
// loop at the first read and yields the digest of no bytes. Errors from opening, reading or
// hashing go back to the caller.
Result<std::string> sha256File(std::string_view path) {
    auto file = TRY(platform::platform().files().openRead(path));
    Sha256 hash = TRY(Sha256::create());
    // Not zeroed: every byte hashed was read first, and clearing a megabyte
    // for each of thousands of small files cost more than hashing them.
    const std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[kHashBuffer]);
    if (!buffer) return fail(errorf("allocate hash buffer of %d bytes: out of memory", kHashBuffer));
    const std::span<std::byte> space(buffer.get(), kHashBuffer);
    for (;;) {
        // A read may fill only part of the buffer. Just the first n bytes are hashed, as the rest
        // is uninitialised or left from an earlier read; 0 marks the end of the file.
        const size_t n = TRY(file->read(space));
        if (n == 0) break;
        hash.update(space.first(n));
    }
    const Sha256Digest digest = TRY(hash.finish());
    return hexLower(digest);
}

// Stops at the first entry that fails, so the counters in result then tell how far the pass got.
// They are added to and not reset here.
fileMigrationStatus verifyFileMigrationEntries(FileMigrationResult& result,
                                               const std::vector<fileMigrationEntry>& entries,
                                               const FileMigrationRequest& req) {
    for (const fileMigrationEntry& e : entries) {
        const std::string targetPath = winpath::join({result.TargetDir, e.RelPath});
        Status st;
        switch (e.Kind) {
            case fileMigrationEntryKind::Dir:
                st = verifyDir(e, targetPath);
                if (st) ++result.VerifiedDirs;
                break;
            case fileMigrationEntryKind::File:
                st = verifyFile(e, targetPath, req.VerifyHash);
                // Counted only once the check has passed, so a failed entry never shows up in the
                // verified figures.
                if (st) {
                    ++result.VerifiedFiles;
                    result.VerifiedBytes += e.Size;
                }
                break;
            case fileMigrationEntryKind::Symlink:
                st = verifySymlink(e, targetPath);
                // A link counts as one file but adds no bytes.
                if (st) ++result.VerifiedFiles;
                break;
        }
        if (!st) return std::unexpected(fileMigrationPathError(e.SourcePath, st.error()));
        // Comes after the counters went up, so the reported percentage already includes this
        // entry.
        reportFileMigration(result, "verifying", e.SourcePath,
                            copyPercent(result.VerifiedBytes, result.TotalBytes,
                                        result.VerifiedDirs + result.VerifiedFiles,
                                        result.TotalDirs + result.TotalFiles),
                            req);
    }
    return {};
}

}  // namespace orlix::engine
