// Windows paths of the lab machine mapped to host paths: "C:\..." and
// "\\?\C:\..." to the folder of the volume with that letter, "\\?\Volume{GUID}\..."
// to the volume's folder, "X:\..." to the RAM drive folder. Volumes are the
// ones the current GPT holds. Names match without regard to letter case, as
// on Windows. Host absolute paths are used as they are.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab_config.h"

namespace orlix::lab {

// Where a disk volume lies now: its disk image and its partition's GPT range.
struct VolumePlace {
    std::string image;  // host path of the disk image
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct DiskView;

struct MappedPath {
    std::string host;     // the host path
    std::string windows;  // the cleaned Windows form ("" for a host path)
    // The GUID of the disk volume the path lies on, as the volume locks know
    // it; "" for the RAM drive and host paths, which no lock covers.
    std::string volumeGuid;
    VolumePlace place;  // of the disk volume, when there is one
    // The first folder of the Windows path below its volume's root (0 for
    // the first element) that is a symbolic link, which the host cannot
    // follow; the last element is not looked at. Windows paths only.
    std::optional<size_t> linkFolder = std::nullopt;
    // What the walk found at the last element, not following a link there
    // (not_found when nothing); absent where it did not look (host paths, a
    // volume's root).
    std::optional<std::filesystem::file_type> lastType = std::nullopt;
    // What the walk found at the element before the last, where it looked
    // at one (not at a volume's root).
    std::optional<std::filesystem::file_type> parentType = std::nullopt;
    // Type, size and time of the last element where the walk's look told
    // them (a look that follows no link there).
    std::optional<HostEntry> lastEntry = std::nullopt;
};

// The type of what is at p.host now, not following a link in its last
// element: the walk's answer when it gave one, else a look at the host.
std::filesystem::file_type lastTypeOf(const MappedPath& p);
// Whether the folder that holds p.host is a folder now (following links):
// the walk's answer when it gave one, else a look at the host.
bool parentIsFolder(const MappedPath& p);

// The disks a path is looked up on, asked for only when the path names a
// drive letter or a volume GUID.
using DiskSource = std::function<Result<std::shared_ptr<const std::vector<DiskView>>>()>;

// Errors: "The system cannot find the path specified. (3)" for a drive or
// volume the machine does not have (wrapping errNotExist), "not supported"
// for UNC paths.
Result<MappedPath> mapPath(const std::string& labDir, const LabConfig& config, std::string_view path,
                           const DiskSource& disks);

// Whether `path` is a host path that is used as it is.
bool isHostPath(std::string_view path);

}  // namespace orlix::lab
