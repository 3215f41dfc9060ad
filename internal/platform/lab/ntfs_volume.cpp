/*
 * Turns each operation on an NTFS volume file into a run of a command-line tool and, where an
 * answer is needed, reads it from the tool's text. No state is kept between calls: the volume file
 * carries everything, so each call sees what the one before it left there. Only the creation of
 * missing folders bypasses the tools and goes through makeNtfsFolders.
 */
#include "internal/platform/lab/ntfs_volume.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "internal/base/format.h"
#include "internal/platform/lab/ntfs_folders.h"
#include "internal/platform/lab/process_run.h"

namespace orlix::lab {

namespace {

// Gives exactly one leading slash whatever the input had: "\Users\a.txt" and "Users\a.txt" both
// become "/Users/a.txt", and an empty path becomes "/".
std::string unixPath(std::string_view windowsPath) {
    std::string p(windowsPath);
    std::replace(p.begin(), p.end(), '\\', '/');
    while (p.starts_with('/')) p.erase(p.begin());
    return "/" + p;
}

// The number after `label` on its line, e.g. "Current volume size: 123 bytes".
std::optional<uint64_t> numberAfter(std::string_view text, std::string_view label) {
    size_t at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + label.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
    uint64_t n = 0;
    // from_chars stops at the first non-digit, so the unit after the number does no harm: "123
    // bytes" gives 123.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    return n;
}

}  // namespace

Status formatNtfs(const std::string& volumeFile, const NtfsFormat& f) {
    // The tool takes the partition start in sectors, not bytes: an offset of 1048576 with 512-byte
    // sectors is passed as 2048. sectorSize must not be zero.
    std::vector<std::string> argv = {"mkntfs", "-F", "-Q", "-q", "-s", std::to_string(f.sectorSize),
                                     "-p", std::to_string(f.partitionOffset / f.sectorSize),
                                     "-c", std::to_string(f.clusterSize)};
    if (!f.label.empty()) argv.insert(argv.end(), {"-L", f.label});
    argv.push_back(volumeFile);
    return runHostTool(argv);
}

Status writeNtfsFile(const std::string& volumeFile, const std::string& source, std::string_view windowsPath) {
    std::string_view path = windowsPath;
    while (path.starts_with('\\')) path.remove_prefix(1);
    // For "Users\Public\notes.txt" the folder part is "Users\Public"; a file in the root has no
    // backslash left and needs no folders. makeNtfsFolders has unmounted the volume by the time it
    // succeeds, so ntfscp can open it next.
    if (size_t slash = path.rfind('\\'); slash != std::string_view::npos)
        TRY(makeNtfsFolders(volumeFile, path.substr(0, slash)));
    return runHostTool({"ntfscp", "-q", volumeFile, source, unixPath(path)});
}

Result<NtfsSizes> ntfsSizes(const std::string& volumeFile) {
    const std::vector<std::string> argv = {"ntfsresize", "--info", "--no-progress-bar", volumeFile};
    // Any exit code is accepted here because one kind of failure, the full volume, still carries
    // usable sizes.
    HostToolRun run = TRY(runHostToolAnyExit(argv));
    const std::string all = run.output + run.errors;
    auto volume = numberAfter(all, "Current volume size");
    auto device = numberAfter(all, "Current device size");
    // A full volume cannot shrink, and says so by failing; it can still grow.
    if (run.exitCode != 0 && all.find("Volume is full") != std::string::npos && volume && device)
        return NtfsSizes{*volume, *device};
    // Comes after the full-volume case, which would otherwise be reported as an error. That case
    // gives the device size as the smallest size, so no shrink is offered.
    if (run.exitCode != 0) return fail(toolFailure(argv, run));
    auto smallest = numberAfter(all, "You might resize at");
    if (!volume || !smallest)
        return fail(errorf("ntfsresize --info %s: no volume size or smallest size in its answer: %s", volumeFile, all));
    return NtfsSizes{*volume, *smallest};
}

Status resizeNtfs(const std::string& volumeFile, uint64_t newSize) {
    // ntfsfix runs only after a successful resize, so a failed one keeps whatever state the tool
    // left in the file.
    TRY(runHostTool({"ntfsresize", "--force", "--no-progress-bar", "--size", std::to_string(newSize), volumeFile}));
    return runHostTool({"ntfsfix", "-d", volumeFile});
}

Status checkNtfs(const std::string& volumeFile) {
    return runHostTool({"ntfsresize", "--check", "--no-progress-bar", volumeFile});
}

Result<std::vector<std::string>> listNtfs(const std::string& volumeFile) {
    std::string out = TRY(runHostToolOutput({"ntfsls", "-R", "-F", volumeFile}));
    std::vector<std::string> items;
    // Carries over from a section header to the entries below it, since those lines hold bare
    // names without their folder.
    std::string folder;  // Windows form with a trailing backslash, "" at the root
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // A section header: "/Users/:" ("/:" for the root).
        if (line.starts_with('/') && line.ends_with(":")) {
            // Drops the leading slash and the colon: "/Users/Public/:" becomes "Users/Public/" and
            // ends as "Users\Public\". The root's "/:" becomes empty, so its entries get no
            // prefix.
            folder = line.substr(1, line.size() - 2);
            while (folder.ends_with('/')) folder.pop_back();
            std::replace(folder.begin(), folder.end(), '/', '\\');
            if (!folder.empty()) folder += '\\';
            continue;
        }
        // These entries name the folder itself and its parent, and would otherwise be listed as
        // items.
        if (line == "./" || line == "../") continue;
        bool isFolder = line.ends_with('/');
        if (isFolder) line.pop_back();
        items.push_back(folder + line + (isFolder ? "\\" : ""));
    }
    std::sort(items.begin(), items.end());
    return items;
}

Result<std::string> readNtfsFile(const std::string& volumeFile, std::string_view windowsPath) {
    return runHostToolOutput({"ntfscat", volumeFile, unixPath(windowsPath)});
}

bool looksLikeNtfs(std::string_view bootSector) {
    // The size test comes first because substr throws when the start lies past the end. The name
    // is compared with its four padding spaces, at bytes 3 to 10.
    return bootSector.size() >= 512 && bootSector.substr(3, 8) == "NTFS    ";
}

}  // namespace orlix::lab
