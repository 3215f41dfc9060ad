#include "internal/platform/lab/lab_paths.h"

#include <cctype>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/winpath.h"
#include "internal/platform/file_system.h"
#include "internal/platform/lab/host_walk.h"
#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

Error pathNotFound(std::string_view path) {
    return Error::wrapping(format("%s: The system cannot find the path specified. (3)", path),
                           {platform::errNotExist()});
}

// Sets m.host to `base` with the elements of a cleaned relative Windows path
// appended, choosing for each element an existing entry whose name matches
// without regard to case, and m.linkFolder to the index of the first element
// but the last that is a link on the host, from the same look that found it.
void walkCaseInsensitive(MappedPath& m, fs::path base, std::string_view rest) {
    std::optional<size_t>& firstLink = m.linkFolder;
    std::optional<fs::file_type>& lastType = m.lastType;
    std::optional<fs::file_type>& parentType = m.parentType;
    std::vector<std::string_view> elements;
    for (size_t at = 0; at <= rest.size();) {
        size_t end = rest.find('\\', at);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view element = rest.substr(at, end - at);
        if (!element.empty() && element != ".") elements.push_back(element);
        at = end + 1;
    }
    if (auto walk = walkWithoutLinks(base.string(), elements, &equalFold)) {
        // Every folder on the way was one, and none a link.
        parentType = elements.size() >= 2 ? std::optional(fs::file_type::directory) : lastType;
        lastType = walk->last;
        m.lastEntry = walk->entry;
        m.host = std::move(walk->path);
        return;
    }
    size_t start = 0;
    size_t index = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view element = rest.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".") continue;
        const bool last = rest.find_first_not_of('\\', end) == std::string_view::npos;
        fs::path exact = base / std::string(element);
        std::error_code ec;
        fs::file_status status = fs::symlink_status(exact, ec);
        if (!fs::exists(status)) {
            for (fs::directory_iterator it(base, ec), stop; !ec && it != stop; it.increment(ec)) {
                if (equalFold(it->path().filename().string(), element)) {
                    exact = it->path();
                    status = it->symlink_status(ec);
                    break;
                }
            }
        }
        if (!last && !firstLink && fs::is_symlink(status)) firstLink = index;
        parentType = lastType;
        lastType = status.type() == fs::file_type::none ? fs::file_type::not_found : status.type();
        base = exact;
        ++index;
    }
    m.host = base.string();
}

std::string folderOf(const std::string& labDir, const std::string& folder) {
    fs::path p(folder);
    return (p.is_absolute() ? p : fs::path(labDir) / p).string();
}

// A relative path with neither a drive ("C:a") nor a root ("\\a").
bool isPlainRelative(std::string_view p) {
    if (p.empty() || p.front() == '\\') return false;
    return !(p.size() >= 2 && p[1] == ':');
}

}  // namespace

fs::file_type lastTypeOf(const MappedPath& p) {
    if (p.lastType) return *p.lastType;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p.host, ec);
    return st.type() == fs::file_type::none ? fs::file_type::not_found : st.type();
}

bool parentIsFolder(const MappedPath& p) {
    // A folder that is a link sends the walk through its target, so the
    // type the walk saw is never a link's.
    if (p.parentType && *p.parentType != fs::file_type::symlink) return *p.parentType == fs::file_type::directory;
    std::error_code ec;
    return fs::is_directory(fs::path(p.host).parent_path(), ec);
}

bool isHostPath(std::string_view path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return path.starts_with('/');
#endif
}

Result<MappedPath> mapPath(const std::string& labDir, const LabConfig& config, std::string_view path,
                           const DiskSource& disks) {
    if (path.empty()) return fail(pathNotFound(path));
    if (isHostPath(path)) return MappedPath{std::string(path), "", "", {}};
    std::string p = winpath::fromSlash(path);
    if (isPlainRelative(p)) {
        // The person who started the lab program typed it in a host shell:
        // relative to the process's current folder, as Windows resolves it.
#ifdef _WIN32
        return MappedPath{std::string(path), "", "", {}};
#else
        std::error_code ec;
        fs::path host = fs::absolute(fs::path(std::string(path)), ec);
        if (ec) return fail(errorf("%s: %s", path, ec.message()));
        return MappedPath{host.lexically_normal().string(), "", "", {}};
#endif
    }
    if (!winpath::isAbs(p)) {
        // Drive-relative or rooted: on the working folder's volume.
        std::string base =
            config.machine.workingFolder.empty() ? "X:\\windows\\system32" : config.machine.workingFolder;
        if (p.size() >= 2 && p[1] == ':')
            p = p.substr(0, 2) + "\\" + p.substr(2);
        else if (p.starts_with('\\'))
            p = winpath::volumeName(base) + p;
        else
            p = base + "\\" + p;
    }
    std::string clean = winpath::clean(p);
    std::string_view rest = clean;
    if (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\.\\"))
        rest.remove_prefix(4);
    else if (rest.starts_with("\\\\"))
        return fail(errorf("%s: network paths are not supported by the lab", path));
    if (rest.size() >= 4 && equalFold(rest.substr(0, 4), "UNC\\"))
        return fail(errorf("%s: network paths are not supported by the lab", path));

    std::string root;
    std::string volumeGuid;
    VolumePlace place;
    std::string_view tail;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        tail = rest.substr(2);
        if (letter == 'X') {
            root = folderOf(labDir, config.machine.ramDrive.empty() ? "x" : config.machine.ramDrive);
        } else {
            const auto views = TRY(disks());
            // A GPT that names a partition GUID twice shows the volume at
            // both places; its letter stays with the first, as Windows mounts
            // the first volume that arrives under a name.
            for (const DiskView& d : *views)
                for (const PartitionView& part : d.partitions)
                    if (root.empty() && part.volume && part.volume->driveLetter.size() == 1 &&
                        part.volume->driveLetter[0] == letter) {
                        root = folderOf(labDir, part.volume->folder);
                        volumeGuid = part.volume->guid;
                        place = {d.imagePath, part.offset, part.size};
                    }
#ifdef _WIN32
            if (root.empty()) return MappedPath{std::string(path), "", "", {}};
#endif
        }
    } else if (rest.size() > 8 && equalFold(rest.substr(0, 7), "Volume{")) {
        size_t close = rest.find('}');
        if (close == std::string_view::npos) return fail(pathNotFound(path));
        std::string guid = normalizeGuid(rest.substr(6, close - 5));
        tail = rest.substr(close + 1);
        const auto views = TRY(disks());
        for (const DiskView& d : *views)
            for (const PartitionView& part : d.partitions)
                if (root.empty() && part.volume && part.volume->guid == guid) {
                    root = folderOf(labDir, part.volume->folder);
                    volumeGuid = part.volume->guid;
                    place = {d.imagePath, part.offset, part.size};
                }
    }
    if (root.empty()) return fail(pathNotFound(path));
    if (!tail.empty() && tail.front() != '\\') return fail(pathNotFound(path));
    MappedPath mapped{"", clean, volumeGuid, place};
    walkCaseInsensitive(mapped, root, tail);
    return mapped;
}

}  // namespace orlix::lab
