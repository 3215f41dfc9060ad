#include "internal/engine/v1/winre_update.h"

#include <memory>
#include <span>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/winpe_boot.h"
#include "internal/engine/v1/winre_location.h"
#include "internal/platform/file_system.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

namespace attr = platform::attr;

// What a replaced file keeps of its old attributes; a new file gets Archive.
constexpr uint32_t winreKeptAttributes =
    attr::ReadOnly | attr::Hidden | attr::System | attr::Archive | attr::NotContentIndexed;

// The folder under which the partition's files are seen ("C:\",
// "\\?\Volume{...}\"), or "" when it has none.
std::string partitionFilesRoot(const MSFTPartitionInfo& partition) {
    if (std::string letter = partitionDriveLetter(partition); letter.size() == 1) return letter + ":\\";
    for (const std::string& path : partition.AccessPaths) {
        const std::string_view trimmed = trimSpace(path);
        if (trimmed.empty()) continue;
        std::string root(trimmed);
        if (root.back() != '\\') root += '\\';
        return root;
    }
    return "";
}

std::string rewrittenText(std::string_view path, const WinreLocationRewrite& r, uint64_t oldOffset,
                          uint64_t newOffset) {
    if (r.elements.size() == 1) return format("%s: %s offset %d -> %d", path, r.elements[0], oldOffset, newOffset);
    std::string names;
    for (const std::string& e : r.elements) names += (names.empty() ? "" : ", ") + e;
    return format("%s: offset %d -> %d in %d elements (%s)", path, oldOffset, newOffset, r.elements.size(), names);
}

// `bytes` in a new file at `temp`, flushed and closed; the file is gone again
// when that fails.
Status writeFlushedFile(std::string_view temp, std::string_view bytes) {
    platform::FileSystem& files = platform::platform().files();
    std::unique_ptr<platform::WritableFile> file = TRY(files.create(temp, platform::CreateMode::Truncate));
    Status done = file->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (done) done = file->flush();
    if (done) {
        done = file->close();
    } else {
        (void)file->close();
    }
    if (!done) (void)files.remove(temp);
    return done;
}

// Puts `bytes` in place of the file at `path`, which has `attributes`:
// written and flushed beside it, renamed over it, its attributes set back,
// its volume flushed. Answers a warning text when only the attributes could
// not be set back.
struct replaceOutcome {
    std::string attributesNotKept;
};
Result<replaceOutcome> replaceFileDurably(std::string_view path, std::string_view bytes, uint32_t attributes,
                                          const std::string& done) {
    platform::FileSystem& files = platform::platform().files();
    // One fixed name: a temp left by a power loss is taken over by the next try.
    const std::string temp = std::string(path) + ".orlix.tmp";
    if (auto written = writeFlushedFile(temp, bytes); !written)
        return fail(errorf("write ReAgent.xml: %w", written.error()));
    const uint32_t keep = attributes & winreKeptAttributes;
    // No bits left means a plain file, which Windows spells Normal.
    auto settable = [](uint32_t bits) { return bits == 0 ? attr::Normal : bits; };
    // A read-only file cannot be replaced.
    if (keep & attr::ReadOnly) {
        if (auto cleared = files.setAttributes(path, settable(keep & ~attr::ReadOnly)); !cleared) {
            (void)files.remove(temp);
            return fail(errorf("write ReAgent.xml: %w", cleared.error()));
        }
    }
    if (auto replaced = files.renameReplace(temp, path); !replaced) {
        if (keep & attr::ReadOnly) (void)files.setAttributes(path, keep);
        (void)files.remove(temp);
        return fail(errorf("write ReAgent.xml: %w", replaced.error()));
    }
    replaceOutcome outcome;
    if (keep != attr::Archive)
        if (auto set = files.setAttributes(path, settable(keep)); !set)
            outcome.attributesNotKept = set.error().text();
    // The rename is durable only once the volume is flushed.
    if (auto flushed = files.flushVolume(path); !flushed && !flushed.error().is(platform::errNotSupported()))
        return fail(errorf("%s, but its volume could not be flushed: %w", done, flushed.error()));
    return outcome;
}

}  // namespace

Result<std::string> UpdateWinreLocationAfterMove(std::string_view diskGuid, uint64_t oldOffset, uint64_t newOffset,
                                                 WinreUpdateMode mode) {
    auto windows = QueryBootPartition();
    if (!windows) {
        if (windows.error().is(errOfflineWindowsPartitionNotFound))
            return std::string("no installed Windows found: no ReAgent.xml to update");
        return fail(errorf("find the Windows partition: %w", windows.error()));
    }
    const std::string root = partitionFilesRoot(*windows);
    if (root.empty()) return fail(Error::make("the Windows partition has no drive letter or access path"));
    const std::string path = root + std::string(winreConfigPath);

    platform::FileSystem& files = platform::platform().files();
    auto info = files.stat(path);
    if (!info) {
        if (info.error().is(platform::errNotExist())) return format("%s does not exist: nothing to update", path);
        return fail(errorf("read ReAgent.xml: %w", info.error()));
    }
    if (info->kind != platform::FileKind::File) return fail(errorf("%s is not a file; it is left as it is", path));
    if (info->size > winreConfigMaxBytes)
        return fail(errorf("%s is larger than %d bytes; it is left as it is", path, winreConfigMaxBytes));
    auto bytes = files.readFile(path);
    if (!bytes) return fail(errorf("read ReAgent.xml: %w", bytes.error()));

    const WinreLocationRewrite rewrite = rewriteWinreLocation(*bytes, diskGuid, oldOffset, newOffset);
    switch (rewrite.status) {
        case WinreRewriteStatus::NotNamed: return format("%s %s", path, rewrite.why);
        case WinreRewriteStatus::Refused: return fail(errorf("%s %s; it is left as it is", path, rewrite.why));
        case WinreRewriteStatus::Rewritten: break;
    }
    std::string done = rewrittenText(path, rewrite, oldOffset, newOffset);
    if (mode == WinreUpdateMode::Preview) return done;
    const replaceOutcome replaced = TRY(replaceFileDurably(path, rewrite.bytes, info->attributes, done));
    if (!replaced.attributesNotKept.empty())
        done += format(" (its attributes could not be set back: %s)", replaced.attributesNotKept);
    return done;
}

}  // namespace orlix::engine
