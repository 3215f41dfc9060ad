// The first pass: every folder, file and symbolic link under the source
// root, depth first, a folder before its contents, names in ascending order,
// links not followed, the volume's own system items left out.
#include "internal/engine/v1/file_migration_scan.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace attr = platform::attr;
using platform::FileInfo;
using platform::FileKind;

namespace {

using scanResult = std::expected<std::vector<fileMigrationEntry>, fileMigrationPathErr>;

// Lists the source tree into a flat vector of entries and adds up the totals on the way.
// scanFileMigrationEntries starts a Scanner at the root; walkFolder lists and sorts one folder and
// hands each child to visit, which records it and calls walkFolder again for a folder. The totals
// and skipped paths go straight into the caller's result, while the entries stay in the Scanner
// until take moves them out. The first error ends the whole scan and carries the path it arose at.
fileMigrationMode modeOf(const FileInfo& info) {
    fileMigrationMode m;
    switch (info.kind) {
        case FileKind::Directory: m.type = fileMigrationModeType::Dir; break;
        case FileKind::SymlinkToFile:
        case FileKind::SymlinkToDirectory: m.type = fileMigrationModeType::Symlink; break;
        case FileKind::Other: m.type = fileMigrationModeType::Irregular; break;
        case FileKind::File: m.type = fileMigrationModeType::Regular; break;
    }
    m.dirBit = info.kind == FileKind::Directory;
    m.perm = (info.attributes & attr::ReadOnly) ? 0444 : 0666;
    // Concerns real folders, giving 0777 or 0555. A link to a folder gets its dirBit later, in
    // visit, and so stays without these bits.
    if (m.dirBit) m.perm |= 0111;
    return m;
}

// Keeps a reference to the result, which must outlive the scanner, and its own copy of the root.
// Recursion goes as deep as the folders are nested.
class Scanner {
public:
    Scanner(std::string_view sourceRoot, FileMigrationResult& result) : root_(sourceRoot), result_(result) {}

    std::expected<void, fileMigrationPathErr> walkFolder(const std::string& folder) {
        auto listed = platform::platform().files().listDirectory(folder);
        if (!listed) return std::unexpected(fileMigrationPathError(folder, listed.error()));
        std::vector<FileInfo> children = std::move(*listed);
        // Byte order, whatever order the file system listed them in.
        std::sort(children.begin(), children.end(),
                  [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
        for (const FileInfo& child : children) {
            const std::string path = winpath::join({folder, child.name});
            // Tested before visit, so a skipped item is neither counted nor opened, and a skipped
            // folder is not listed.
            if (shouldSkipFileMigrationVolumeMetadata(root_, path)) {
                result_.SkippedPaths.push_back(path);
                continue;
            }
            if (auto st = visit(path, child); !st) return st;
        }
        return {};
    }

    // Empties the scanner, so it is meant to be called once, after the walk.
    std::vector<fileMigrationEntry> take() { return std::move(entries_); }

private:
    std::expected<void, fileMigrationPathErr> visit(const std::string& path, const FileInfo& info) {
        auto fail = [&](Error e) { return std::unexpected(fileMigrationPathError(path, std::move(e))); };
        auto rel = winpath::rel(root_, path);
        if (!rel) return fail(rel.error());
        fileMigrationEntry e;
        e.SourcePath = path;
        e.RelPath = *rel;
        e.Mode = modeOf(info);
        e.ModTime = info.modified;
        e.Attrs = info.attributes;
        // Links must be tested before the reparse attribute: on Windows a symbolic link is itself
        // a reparse point and would otherwise be refused below.
        if (info.kind == FileKind::SymlinkToFile || info.kind == FileKind::SymlinkToDirectory) {
            e.Kind = fileMigrationEntryKind::Symlink;
            // A link to a folder is marked as such but still counts as a file, adds no bytes and
            // is not entered.
            if (info.attributes & attr::Directory) e.Mode.dirBit = true;
            ++result_.TotalFiles;
        } else if (info.attributes & attr::ReparsePoint) {
            // Stops the scan rather than leaving the item out, so the copy cannot silently lack
            // it.
            return fail(Error::make("unsupported reparse point"));
        } else if (info.kind == FileKind::Directory) {
            e.Kind = fileMigrationEntryKind::Dir;
            ++result_.TotalDirs;
        } else if (info.kind == FileKind::Other) {
            return fail(errorf("unsupported file type %s", e.Mode.typeText()));
        } else {
            e.Kind = fileMigrationEntryKind::File;
            e.Size = info.size;
            ++result_.TotalFiles;
            result_.TotalBytes += info.size;
        }
        const bool isDir = e.Kind == fileMigrationEntryKind::Dir;
        // Stored before the descent, which puts a folder ahead of its contents in the vector.
        entries_.push_back(std::move(e));
        if (isDir) return walkFolder(path);
        return {};
    }

    std::string root_;
    FileMigrationResult& result_;
    std::vector<fileMigrationEntry> entries_;
};

}  // namespace

std::string_view fileMigrationEntryKindName(fileMigrationEntryKind kind) {
    switch (kind) {
        case fileMigrationEntryKind::File: return "file";
        case fileMigrationEntryKind::Dir: return "dir";
        case fileMigrationEntryKind::Symlink: return "symlink";
    }
    return "";
}

// The letters add up: a link to a folder gives "dL---------", a plain file "----------".
std::string fileMigrationMode::typeText() const {
    std::string t;
    if (dirBit) t += 'd';
    if (type == fileMigrationModeType::Symlink) t += 'L';
    if (type == fileMigrationModeType::Irregular) t += '?';
    if (t.empty()) t = "-";
    return t + "---------";
}

std::string fileMigrationMode::text() const {
    std::string t = typeText();
    // Drops the nine placeholder dashes and keeps the type letters, so the real permission bits
    // can take their place.
    t.resize(t.size() - 9);
    static constexpr char kBits[] = "rwxrwxrwx";
    // Runs from the highest bit down: 0444 on a plain file gives "-r--r--r--".
    for (int i = 0; i < 9; ++i) t += (perm & (1u << (8 - i))) ? kBits[i] : '-';
    return t;
}

bool shouldSkipFileMigrationVolumeMetadata(std::string_view sourceRoot, std::string_view path) {
    auto rel = winpath::rel(sourceRoot, path);
    // A path that cannot be related to the root, or lies outside it, is not skipped.
    if (!rel) return false;
    const std::string r = winpath::clean(*rel);
    if (r == "." || r.starts_with("..")) return false;
    // The names count directly under the source root alone: with root "D:\", "D:\pagefile.sys" is
    // skipped and "D:\old\pagefile.sys" is copied.
    if (r.find('\\') != std::string::npos) return false;
    // Must stay in lower case, because the name is lowered before the lookup.
    static constexpr std::string_view kNames[] = {"$recycle.bin", "hiberfil.sys", "pagefile.sys", "swapfile.sys",
                                                  "system volume information"};
    const std::string lower = asciiLower(r);
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

// Adds to the counters in result without resetting them, so the caller passes them in at zero. On
// failure the entries are dropped, but the counts and skipped paths gathered so far remain.
scanResult scanFileMigrationEntries(std::string_view sourceRoot, FileMigrationResult& result) {
    Scanner scanner(sourceRoot, result);
    // The root itself is no entry; a root that cannot be listed stops the scan.
    if (auto st = scanner.walkFolder(std::string(sourceRoot)); !st) return std::unexpected(st.error());
    return scanner.take();
}

}  // namespace orlix::engine
