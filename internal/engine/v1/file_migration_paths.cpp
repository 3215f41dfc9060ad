// Where a migration reads from and writes to: the source root, the target
// Windows drive, the target folder and its numbered fallbacks, and the
// lexical comparisons that keep source and target apart.
#include "internal/engine/v1/file_migration_paths.h"

#include <cctype>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/volume_control.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// Turns a migration request into a source root, a target parent folder and a target folder name,
// then checks them and creates the target folder. resolveFileMigrationPaths picks the source from
// the root path or the drive letter, has resolveFileMigrationTargetRoot settle the target drive,
// and creates nothing. validateFileMigrationSourceAndParent refuses overlapping paths before it
// creates the parent, in which createFileMigrationTargetDir then makes the folder itself. The
// comparisons go through normalizeFileMigrationComparePath, so that different spellings of a path
// meet in one lower-case form. No state is kept between calls.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A bare drive volume name such as "C:", which means the current folder of
// that drive rather than its root.
bool isBareVolume(std::string_view path) {
    return !path.empty() && winpath::volumeName(path).size() == path.size() && path.back() != '\\';
}

// Cuts a drive root "C:\" down to "C:" and a lone "\" down to nothing, so a caller that needs a
// root again must add the separator back.
std::string trimTrailingSeparators(std::string path) {
    while (!path.empty() && winpath::isSeparator(path.back())) path.pop_back();
    return path;
}

Result<platform::FileInfo> statPath(std::string_view path) { return platform::platform().files().stat(path); }

}  // namespace

Result<std::string> fileMigrationDriveRoot(std::string_view letter) {
    std::string_view s = trimSpace(letter);
    // The colon goes first and the separators after it: "D:" and "D\" both shrink to "D", while
    // "D:\" does not end in a colon, keeps it and fails the length test below.
    if (s.ends_with(':')) s.remove_suffix(1);
    while (!s.empty() && winpath::isSeparator(s.back())) s.remove_suffix(1);
    if (s.size() != 1 || !isAsciiLetter(s[0])) return fail(Error::make("source drive letter is invalid"));
    return fileMigrationDriveRootFromByte(s[0]);
}

// Does not check its argument: the caller must pass an ASCII letter. 'd' gives "D:\".
std::string fileMigrationDriveRootFromByte(char letter) {
    return format("%c:%c", Rune{static_cast<char32_t>(std::toupper(static_cast<unsigned char>(letter)))},
                  Rune{U'\\'});
}

std::optional<char> fileMigrationPathDriveLetter(std::string_view path) {
    if (auto letter = volumePathDriveLetter(winpath::volumeName(path))) return letter;
    return volumePathDriveLetter(path);
}

// The copy without trailing separators serves the drive test alone. Any other path goes on from
// its trimmed original, so that a lone "\" is not emptied on the way.
std::optional<std::string> fileMigrationRootCandidate(std::string_view path) {
    std::string_view p = trimSpace(path);
    if (p.empty()) return std::nullopt;
    std::string unslashed = trimTrailingSeparators(std::string(p));
    if (auto letter = volumePathDriveLetter(unslashed)) return fileMigrationDriveRootFromByte(*letter);
    return ensureTrailingSeparator(p);
}

// Any path on a drive is named after its letter, whatever folder it points at: "d:\data" gives
// "D". Other paths use their last component, and "source" stands in where that gives no usable
// folder name.
std::string defaultFileMigrationTargetName(std::string_view sourceRoot) {
    const std::string volume = winpath::volumeName(sourceRoot);
    if (volume.size() >= 2 && volume[1] == ':' && isAsciiLetter(volume[0]))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(volume[0]))));
    std::string base = trimTrailingSeparators(winpath::base(sourceRoot));
    if (base.empty() || base == "." || base == "\\" || isBareVolume(base) || trimSpace(base).empty()) return "source";
    // The root of a share has its volume name as base: nothing names it.
    if (!volume.empty() && sameFileMigrationPath(trimTrailingSeparators(std::string(sourceRoot)), volume))
        return "source";
    return base;
}

// Keeps the target exactly one level below its parent: a separator would add levels, ".." would
// climb out, and a colon would name a drive or an NTFS stream. Surrounding blanks are not looked
// at here; resolveFileMigrationPaths trims both names first.
Status validateFileMigrationTargetName(std::string_view name) {
    if (name.empty()) return fail(Error::make("targetDirName is required"));
    if (name == "." || name == "..") return fail(errorf("targetDirName %q is not allowed", name));
    if (name.find_first_of("\\/:") != std::string_view::npos)
        return fail(errorf("targetDirName %q must be a single directory name", name));
    return ok();
}

// Looks for the SYSTEM registry hive, which an installed Windows keeps as a file. A failed stat,
// as on a drive letter that is not in use, counts as no Windows rather than as an error.
bool hasWindowsInstallMarker(std::string_view root) {
    auto info = statPath(winpath::join({root, "Windows", "System32", "Config", "SYSTEM"}));
    return info && info->kind != platform::FileKind::Directory;
}

// Adds a separator to a bare volume and nowhere else: "C:" becomes "C:\", but "C:\Users\" comes
// back cleaned as "C:\Users".
std::string ensureTrailingSeparator(std::string_view path) {
    // Cleaning alone would turn a bare "C:" into "C:.".
    if (isBareVolume(path)) return winpath::fromSlash(path) + "\\";
    std::string p = winpath::clean(path);
    if (isBareVolume(p)) p += '\\';
    return p;
}

// Handles four shapes in turn: absolute, drive-relative, rooted without a drive, and plain
// relative. The last two need the working folder, and asking for it is the one step here that can
// fail.
Result<std::string> fileMigrationAbsolutePath(std::string_view path) {
    std::string p = winpath::clean(path);
    if (winpath::isAbs(p)) return p;
    const std::string volume = winpath::volumeName(p);
    // Two characters mean a drive and not a share. "D:x" becomes "D:\x", and a bare "D:" ends up
    // as "D:\".
    if (!volume.empty() && volume.size() == 2) {
        // "D:x" is relative to the current folder of D:, which WinPE keeps at its root.
        return winpath::clean(volume + "\\" + p.substr(2));
    }
    std::string working = TRY(platform::platform().system().workingFolder());
    // A rooted path without a drive borrows the volume of the working folder: "\data" seen from
    // "X:\tools" is "X:\data".
    if (p.starts_with('\\')) return winpath::clean(winpath::volumeName(working) + p);
    return winpath::join({working, p});
}

std::string normalizeFileMigrationComparePath(std::string_view path) {
    auto abs = fileMigrationAbsolutePath(path);
    // Without a working folder the cleaned path is compared as it stands, so callers get an answer
    // instead of an error.
    std::string p = abs ? *abs : winpath::clean(path);
    p = trimTrailingSeparators(std::move(p));
    // Trimming took the separator off a volume root too. It is put back so that "C:\" and "C:"
    // both compare as "c:\".
    if (!p.empty() && p == winpath::volumeName(p)) p += '\\';
    return asciiLower(p);
}

bool sameFileMigrationPath(std::string_view left, std::string_view right) {
    return equalFoldAscii(normalizeFileMigrationComparePath(left), normalizeFileMigrationComparePath(right));
}

// A path contains itself. Either side being empty after normalizing means no containment.
bool pathContainsFileMigrationPath(std::string_view parent, std::string_view child) {
    std::string p = normalizeFileMigrationComparePath(parent);
    std::string c = normalizeFileMigrationComparePath(child);
    if (p.empty() || c.empty()) return false;
    if (equalFoldAscii(p, c)) return true;
    // The closing separator makes the prefix end at a component: "c:\data" must not contain
    // "c:\data2". A drive root already ends in one.
    if (!p.ends_with('\\')) p += '\\';
    return asciiLower(c).starts_with(asciiLower(p));
}

bool pathsContainEachOther(std::string_view left, std::string_view right) {
    return pathContainsFileMigrationPath(left, right) || pathContainsFileMigrationPath(right, left);
}

// "C:\x" becomes "\\?\C:\x", and the share path "\\server\share\x" becomes
// "\\?\UNC\server\share\x" with its two leading backslashes dropped. A relative path gets no
// prefix, because Windows does not resolve relative paths in the extended form.
std::string windowsFileMigrationPath(std::string_view path) {
    std::string p = winpath::clean(path);
    // An extended path is returned exactly as given, not cleaned. The test after it catches a
    // prefix that shows up once the path is cleaned.
    if (std::string_view(path).starts_with("\\\\?\\")) return std::string(path);
    if (p.starts_with("\\\\?\\")) return p;
    if (p.starts_with("\\\\")) return "\\\\?\\UNC\\" + p.substr(2);
    if (winpath::isAbs(p)) return "\\\\?\\" + p;
    return p;
}

Result<fileMigrationPaths> resolveFileMigrationPaths(const FileMigrationRequest& req) {
    std::string sourceRoot(trimSpace(req.SourceRootPath));
    // The drive letter is read when the root path is blank; otherwise the root path wins and the
    // letter is not even checked.
    if (sourceRoot.empty()) sourceRoot = TRY(fileMigrationDriveRoot(req.SourceDriveLetter));
    auto sourceRootAbs = fileMigrationAbsolutePath(sourceRoot);
    if (!sourceRootAbs) return fail(errorf("resolve source root: %w", sourceRootAbs.error()));

    const std::string targetParentName(trimSpace(req.TargetParentDir));
    if (targetParentName.empty()) return fail(Error::make("targetParentDir is required"));
    if (auto st = validateFileMigrationTargetName(targetParentName); !st)
        return fail(errorf("targetParentDir is invalid: %w", st.error()));

    const std::string targetRoot = TRY(resolveFileMigrationTargetRoot(req, *sourceRootAbs));
    const std::string targetParent = winpath::join({targetRoot, targetParentName});
    std::string targetName(trimSpace(req.TargetDirName));
    if (targetName.empty()) targetName = defaultFileMigrationTargetName(*sourceRootAbs);
    // Checked after the default is filled in, so a derived name has to meet the same rules as a
    // requested one.
    TRY(validateFileMigrationTargetName(targetName));
    return fileMigrationPaths{ensureTrailingSeparator(*sourceRootAbs), targetParent, targetName};
}

// A requested drive has to exist as a directory but need not hold Windows. Without one, the drives
// are searched for a Windows installation, and exactly one must turn up.
Result<std::string> resolveFileMigrationTargetRoot(const FileMigrationRequest& req, std::string_view sourceRoot) {
    if (!trimSpace(req.TargetDriveLetter).empty()) {
        auto root = fileMigrationDriveRoot(req.TargetDriveLetter);
        if (!root) return fail(errorf("targetDriveLetter is invalid: %w", root.error()));
        const std::string drive = trimTrailingSeparators(*root);
        auto info = statPath(*root);
        if (!info) return fail(errorf("target drive %s is not accessible: %w", drive, info.error()));
        if (info->kind != platform::FileKind::Directory) return fail(errorf("target drive %s is not a directory", drive));
        return *root;
    }
    const std::optional<char> sourceDrive = fileMigrationPathDriveLetter(sourceRoot);
    // X is left out because WinPE runs from X:, whose own Windows folder is no migration target.
    // The order affects just the list in the error message.
    static constexpr std::string_view kCandidates = "CDEFGHIJKLMNOPQRSTUVWYZAB";
    std::vector<std::string> matches;
    for (char letter : kCandidates) {
        // The source may hold a Windows of its own, which must not count as a match.
        if (sourceDrive && *sourceDrive == letter) continue;
        std::string root = fileMigrationDriveRootFromByte(letter);
        if (hasWindowsInstallMarker(root)) matches.push_back(std::move(root));
    }
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) return fail(Error::make("target Windows system drive was not found"));
    std::string list;
    for (const std::string& m : matches) list += (list.empty() ? "" : ", ") + m;
    return fail(errorf("multiple target Windows system drives found: %s; set targetDriveLetter", list));
}

Status validateFileMigrationSourceAndParent(std::string_view sourceRoot, std::string_view targetParent,
                                            std::string_view targetName) {
    auto source = statPath(sourceRoot);
    if (!source) return fail(errorf("stat source root: %w", source.error()));
    if (source->kind != platform::FileKind::Directory) return fail(Error::make("source root is not a directory"));
    // Comes before the parent is created, so that a refused pair leaves no new folder behind,
    // possibly inside the source.
    if (pathsContainEachOther(sourceRoot, winpath::join({targetParent, targetName})))
        return fail(Error::make("source and target cannot contain each other"));
    if (auto st = platform::platform().files().createDirectories(targetParent); !st)
        return fail(errorf("create target parent: %w", st.error()));
    auto parent = statPath(targetParent);
    if (!parent) return fail(errorf("stat target parent: %w", parent.error()));
    if (parent->kind != platform::FileKind::Directory) return fail(Error::make("target parent is not a directory"));
    return ok();
}

Result<std::string> createFileMigrationTargetDir(std::string_view sourceRoot, std::string_view targetParent,
                                                 std::string_view targetName) {
    // The first round tries the plain name, later ones "D_copy1", "D_copy2" and so on up to
    // "D_copy9999", which makes 10000 attempts.
    for (int i = 0; i <= 9999; ++i) {
        const std::string name = i == 0 ? std::string(targetName) : format("%s_copy%d", targetName, i);
        const std::string candidate = winpath::join({targetParent, name});
        // Tested again for each numbered name, since a suffix can lead onto the source: with
        // source "C:\m\D_copy1" and target name "D" already taken, the second candidate is the
        // source itself. This ends the call instead of moving on to the next number.
        if (pathsContainEachOther(sourceRoot, candidate))
            return fail(Error::make("source and target cannot contain each other"));
        // Creating the folder is also the test for whether the name is free, so nothing can take
        // it between a check and the creation. Success means the folder is new.
        auto st = platform::platform().files().createDirectory(candidate);
        if (st) return candidate;
        if (st.error().is(platform::errExist())) continue;
        return fail(errorf("create target directory %s: %w", candidate, st.error()));
    }
    return fail(errorf("no available target directory name under %s", targetParent));
}

}  // namespace orlix::engine
