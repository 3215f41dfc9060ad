// The second pass: recreate every entry under the target folder with its
// contents, times and main attributes, and make them durable: the plan
// deletes the source partition right after a successful migration, so
// nothing may be left only in a cache. One flush of the target volume at the
// end costs far less than a device round trip per file; where the volume
// refuses to be flushed (no rights, a driver without it), each file is
// flushed before it is closed instead.
#include "internal/engine/v1/file_migration_copy.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "internal/base/format.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/file_migration_paths.h"
#include "internal/engine/v1/file_migration_scan.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

using platform::FileTime;

// Chosen once per run by a trial flush, then fixed for all files of that run.
enum class FlushPlan { Volume, EachFile };

// Pairs an error with the path it concerns, the form in which the passes return their failures.
std::unexpected<fileMigrationPathErr> pathFailure(const std::string& path, Error e) {
    return std::unexpected(fileMigrationPathError(path, std::move(e)));
}

// Copies single entries for copyFileMigrationEntries, which decides their order. It holds
// references to the result and the request, so both must outlive it, and allocate must succeed
// before the first copyFile, since the content loop needs the buffer. CopiedBytes is advanced in
// here, while the file and folder counts are raised by the caller.
class Copier {
public:
    Copier(FileMigrationResult& result, uint64_t bufferSize, const FileMigrationRequest& req, FlushPlan flush)
        : result_(result), bufferSize_(bufferSize), req_(req), flush_(flush) {}

    Status allocate(const std::vector<fileMigrationEntry>& entries) {
        // Reads never return more than a file holds, so a buffer larger than
        // the largest file would only sit unused.
        uint64_t largest = 1;
        // Starting from 1 keeps the buffer from being empty when the list holds just folders,
        // links and empty files. With a requested 4 MiB and a largest file of 10,000 bytes, 10,000
        // bytes are allocated.
        for (const fileMigrationEntry& e : entries)
            if (e.Kind == fileMigrationEntryKind::File) largest = std::max(largest, e.Size);
        const uint64_t size = std::min(bufferSize_, largest);
        // Matters where size_t has 32 bits: the cast below would silently cut 5 GiB down to 1 GiB.
        if (size > std::numeric_limits<size_t>::max())
            return fail(errorf("allocate copy buffer of %d bytes: too large", size));
        // The non-throwing form gives null when memory runs out, which becomes an ordinary error.
        // The bytes are left uninitialized.
        buffer_.reset(new (std::nothrow) std::byte[static_cast<size_t>(size)]);
        if (!buffer_) return fail(errorf("allocate copy buffer of %d bytes: out of memory", size));
        bufferLength_ = static_cast<size_t>(size);
        return ok();
    }

    // Creates the bare folder; its times and attributes follow in the last loop of
    // copyFileMigrationEntries.
    Status copyDir(const std::string& targetPath) {
        if (auto st = platform::platform().files().createDirectory(targetPath); !st)
            return fail(errorf("create directory %s: %w", targetPath, st.error()));
        return ok();
    }

    // The order matters: content, optional flush, close, then metadata. Times set before the
    // writing was finished would be moved again by it.
    Status copyFile(const fileMigrationEntry& e, const std::string& targetPath) {
        auto& files = platform::platform().files();
        auto source = files.openRead(e.SourcePath);
        if (!source) return fail(errorf("open source file: %w", source.error()));
        auto target = files.create(targetPath, platform::CreateMode::Exclusive);
        if (!target) return fail(errorf("create target file %s: %w", targetPath, target.error()));
        TRY(copyContent(**source, **target, e.SourcePath));
        if (flush_ == FlushPlan::EachFile)
            if (auto st = (*target)->flush(); !st)
                return fail(errorf("flush target file %s: %w", targetPath, st.error()));
        // A failed close fails the copy, since a delayed write error may show up only here.
        if (auto st = (*target)->close(); !st)
            return fail(errorf("close target file %s: %w", targetPath, st.error()));
        return applyFileMigrationMetadata(targetPath, e.ModTime, e.Attrs);
    }

    // The link text is passed on as read, not rewritten for the new folder. The folder bit is
    // needed because Windows keeps file links and folder links apart.
    Status copySymlink(const fileMigrationEntry& e, const std::string& targetPath) {
        auto text = platform::platform().files().readSymlink(e.SourcePath);
        if (!text) return fail(errorf("read symlink: %w", text.error()));
        if (auto st = createFileMigrationSymlink(targetPath, *text, e.Mode.dirBit); !st)
            return fail(errorf("create symlink %s: %w", targetPath, st.error()));
        return ok();
    }

    // Called once an entry is finished, so folders, links and empty files, which move no bytes,
    // also produce a progress report.
    void reportEntry(const std::string& sourcePath) {
        reportFileMigration(result_, "copying", sourcePath, percent(), req_);
    }

private:
    uint64_t percent() const {
        return copyPercent(result_.CopiedBytes, result_.TotalBytes, result_.CopiedDirs + result_.CopiedFiles,
                           result_.TotalDirs + result_.TotalFiles);
    }

    // Runs until a call moves zero bytes, not until the scanned size is reached. A file that grew
    // after the scan is therefore copied to its present end, and CopiedBytes can then exceed
    // TotalBytes.
    Status copyContent(platform::ReadableFile& source, platform::WritableFile& target, const std::string& sourcePath) {
        const std::span<std::byte> buffer(buffer_.get(), bufferLength_);
        for (;;) {
            // One buffer's worth at a time; the platform may move the bytes
            // between the two files without passing them through the buffer.
            auto n = target.copyFrom(source, buffer);
            // The side stored in the error tells whether the source or the target failed; the
            // message is chosen by it.
            if (!n)
                return fail(errorf(n.error().side == platform::CopySide::Read ? "read source file: %w"
                                                                               : "write target file: %w",
                                   n.error().error));
            if (*n == 0) return ok();
            // Added before the report so that the percentage includes the bytes just moved.
            result_.CopiedBytes += *n;
            reportFileMigration(result_, "copying", sourcePath, percent(), req_);
        }
    }

    FileMigrationResult& result_;
    uint64_t bufferSize_;
    const FileMigrationRequest& req_;
    FlushPlan flush_;
    std::unique_ptr<std::byte[]> buffer_;
    size_t bufferLength_ = 0;
};

}  // namespace

// Zero means "not set" and selects the 4 MiB default; values above the signed 64-bit range are
// refused.
Result<uint64_t> fileMigrationBufferSize(uint64_t value) {
    if (value == 0) return kFileMigrationDefaultBufferSize;
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(errorf("bufferSizeBytes %d exceeds int range", value));
    return value;
}

// Needs the totals from the scan. With nothing to copy the volume is not even queried. An exact
// fit passes: 1,000 bytes to copy need 1,000 free, and 999 are refused.
Status checkFileMigrationFreeSpace(const FileMigrationResult& result, std::string_view targetDir) {
    if (result.TotalBytes == 0) return ok();
    auto free = platform::platform().files().freeSpace(targetDir);
    if (!free) return fail(errorf("query free space of %s: %w", targetDir, free.error()));
    if (*free < result.TotalBytes)
        return fail(errorf("not enough free space on the target drive: %d bytes to copy, %d bytes free",
                           result.TotalBytes, *free));
    return ok();
}

// The list must name each folder before its contents: targets are created in list order, and the
// second loop relies on the reverse of that order. The first failure ends the pass, leaving in the
// result the counts reached so far.
fileMigrationStatus copyFileMigrationEntries(FileMigrationResult& result, const std::vector<fileMigrationEntry>& entries,
                                             uint64_t bufferSize, const FileMigrationRequest& req) {
    // A first flush of the target volume tells whether it can be flushed as a whole.
    const FlushPlan flush =
        platform::platform().files().flushVolume(result.TargetDir) ? FlushPlan::Volume : FlushPlan::EachFile;
    Copier copier(result, bufferSize, req, flush);
    // Reported against the target folder, because no single entry is to blame.
    if (auto st = copier.allocate(entries); !st) return pathFailure(result.TargetDir, st.error());
    for (const fileMigrationEntry& e : entries) {
        const std::string targetPath = winpath::join({result.TargetDir, e.RelPath});
        Status st;
        switch (e.Kind) {
            case fileMigrationEntryKind::Dir:
                st = copier.copyDir(targetPath);
                // Counted only on success, so after a failure the counters show how many entries
                // were completed.
                if (st) ++result.CopiedDirs;
                break;
            case fileMigrationEntryKind::File:
                st = copier.copyFile(e, targetPath);
                if (st) ++result.CopiedFiles;
                break;
            case fileMigrationEntryKind::Symlink:
                st = copier.copySymlink(e, targetPath);
                if (st) ++result.CopiedFiles;
                break;
        }
        // Names the source entry even when the target side failed; the target path is then in the
        // message where the step adds it.
        if (!st) return pathFailure(e.SourcePath, st.error());
        copier.reportEntry(e.SourcePath);
    }
    // Deepest folders first, after everything inside them exists, so that
    // creating their contents does not move their times again.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Files already received their metadata in copyFile. For A, A\B and A\B\f, this loop
        // handles A\B and then A.
        if (it->Kind != fileMigrationEntryKind::Dir) continue;
        const std::string targetPath = winpath::join({result.TargetDir, it->RelPath});
        if (auto st = applyFileMigrationMetadata(targetPath, it->ModTime, it->Attrs); !st)
            return pathFailure(it->SourcePath, st.error());
    }
    // Has to stay after the folder loop so that the flush covers the metadata written there too. A
    // failure here fails the whole pass, although the trial flush succeeded and every entry was
    // copied.
    if (flush == FlushPlan::Volume)
        if (auto st = platform::platform().files().flushVolume(result.TargetDir); !st)
            return pathFailure(result.TargetDir, errorf("flush target volume: %w", st.error()));
    return {};
}

// Uses lstat, so for a link the attributes are its own and not those of its target.
Result<uint32_t> getFileMigrationAttributes(std::string_view path) {
    auto info = platform::platform().files().lstat(windowsFileMigrationPath(path));
    if (!info) return fail(errorf("get file attributes: %w", info.error()));
    return info->attributes;
}

// Bits outside the mask are dropped: 0x2821 becomes 0x2021. If none remain, no call is made and
// the item keeps the attributes it was created with.
Status setFileMigrationAttributes(std::string_view path, uint32_t sourceAttrs) {
    const uint32_t masked = sourceAttrs & kFileMigrationAttributeMask;
    if (masked == 0) return ok();
    if (auto st = platform::platform().files().setAttributes(windowsFileMigrationPath(path), masked); !st)
        return fail(errorf("set file attributes on %s: %w", path, st.error()));
    return ok();
}

// An entry carries just the modification time, so it fills both time arguments. Attributes come
// last because one that forbids changes could make setting the times fail.
Status applyFileMigrationMetadata(std::string_view path, FileTime modTime, uint32_t attrs) {
    if (auto st = platform::platform().files().setTimes(path, modTime, modTime); !st)
        return fail(errorf("set timestamps on %s: %w", path, st.error()));
    return setFileMigrationAttributes(path, attrs);
}

// Only the link's own path is converted to the extended-length form; the target is stored text and
// must stay as it was read.
Status createFileMigrationSymlink(std::string_view link, std::string_view target, bool directory) {
    return platform::platform().files().createSymlink(windowsFileMigrationPath(link), target, directory);
}

}  // namespace orlix::engine
