// Fragmented files in a lab's real file system: write files until the volume
// is nearly full, delete every other one (and some of those the lab made
// it with), write larger files that can only land in the holes, delete the
// rest of the fill. The file system's own tools do all of it, on the
// partition's bytes where they lie in the disk image, and lab.json's file
// records follow, so verify and the tests read back what is really there.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/lab/content.h"
#include "internal/platform/lab/fat_volume.h"
#include "internal/platform/lab/ntfs_volume.h"
#include "internal/platform/lab/process_run.h"
#include "internal/platform/lab/volume_allocation.h"
#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {

class FileSystemImage {
public:
    // `fileSystem` is "ntfs" or "fat"; `file` holds the partition's bytes.
    FileSystemImage(std::string file, std::string fileSystem) : file_(std::move(file)), fs_(std::move(fileSystem)) {}

    Status write(const std::string& path, std::string_view bytes) const {
        const std::string scratch = file_ + ".file";
        TRY(lab::writeHostFileAtomic(scratch, bytes));
        Status st = fs_ == "ntfs" ? lab::writeNtfsFile(file_, scratch, path)
                                  : lab::runHostTool({"mcopy", "-o", "-i", file_, scratch, fatPath(path)});
        std::filesystem::remove(scratch);
        return st;
    }

    // NTFS has no tool that deletes; an empty file frees all its clusters
    // just the same.
    Status remove(const std::string& path) const {
        if (fs_ == "ntfs") return write(path, "");
        return lab::runHostTool({"mdel", "-i", file_, fatPath(path)});
    }

    Result<uint64_t> freeBytes() const {
        const auto allocation = TRY(lab::readVolumeAllocation(
            file_, 0, std::filesystem::file_size(file_), fs_ == "ntfs" ? lab::VolumeStart::Ntfs : lab::VolumeStart::Fat));
        uint64_t free = 0;
        for (uint64_t i = 0; i < allocation.clusterCount; ++i)
            if ((allocation.bitmap[i / 8] >> (i % 8) & 1) == 0) ++free;
        return free * allocation.clusterSize;
    }

    // The first cluster of each extent the file's data takes, as the file
    // system's tools list them.
    Result<std::vector<uint64_t>> extents(const std::string& path) const {
        std::vector<uint64_t> out;
        if (fs_ == "ntfs") {
            // The data attribute's runlist: lines of VCN, LCN and length.
            const std::string info = TRY(lab::runHostToolOutput({"ntfsinfo", "-v", "-F", path, file_}));
            const size_t at = info.rfind("Runlist:");
            if (at == std::string::npos) return out;
            std::istringstream lines(info.substr(info.find('\n', at) + 1));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string vcn, lcn;
                if (!(words >> vcn >> lcn) || !vcn.starts_with("0x")) break;
                out.push_back(std::stoull(lcn, nullptr, 16));
            }
            return out;
        }
        // mshowfat prints the cluster chain as <first-last> ranges.
        const std::string chain = TRY(lab::runHostToolOutput({"mshowfat", "-i", file_, fatPath(path)}));
        for (size_t at = chain.find('<'); at != std::string::npos; at = chain.find('<', at + 1))
            out.push_back(std::stoull(chain.substr(at + 1)));
        return out;
    }

private:
    static std::string fatPath(std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return "::/" + path;
    }

    std::string file_, fs_;
};

struct Fragmented {
    std::vector<std::string> written;  // the files written into the holes
    size_t fragmented = 0;             // of them, those in more than one extent
};

// Fragments the file system of the lab partition `guid` (offset and size as
// the provider gives them). Every third of the lab's own files is deleted;
// fills are `fillSize` each.
inline Result<Fragmented> fragmentFiles(E2ELab& lab, std::string_view guid, const std::string& fileSystem,
                                        uint64_t fillSize) {
    const LivePartition p = lab.partition(guid);
    const std::string image = *lab.machine().diskImagePath(0);
    const std::string file = (lab.dir() / "fragment.img").string();
    {
        std::ifstream in(image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(p.offset));
        std::string bytes(p.size, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        writeFileBytes(file, bytes);
    }
    const FileSystemImage volume(file, fileSystem);
    const std::filesystem::path configPath = lab.dir() / "lab.json";
    nlohmann::json config = nlohmann::json::parse(readFileBytes(configPath));
    nlohmann::json& records = config["contents"];

    // Fill to within one and a half fills of the end, so no free run is left
    // that could take a file written later whole.
    std::vector<std::string> fills;
    while (TRY(volume.freeBytes()) > fillSize + fillSize / 2) {
        fills.push_back(format("fill%d.bin", fills.size()));
        TRY(volume.write(fills.back(), lab::patternBytes(fills.back(), 0, fillSize)));
    }
    // Every other fill in the order they lie on the volume (the file system
    // may place them in more than one zone).
    std::vector<std::pair<uint64_t, std::string>> placed;
    for (const std::string& f : fills) {
        const auto at = TRY(volume.extents(f));
        placed.emplace_back(at.empty() ? 0 : at.front(), f);
    }
    std::sort(placed.begin(), placed.end());
    uint64_t largestHole = 0, ownFreed = 0;
    fills.clear();
    for (size_t i = 0; i < placed.size(); ++i) {
        if (i % 2 == 0) {
            fills.push_back(placed[i].second);
            continue;
        }
        TRY(volume.remove(placed[i].second));
        largestHole = fillSize;
    }
    nlohmann::json kept = nlohmann::json::array();
    size_t own = 0;
    for (auto& r : records) {
        const bool isFile = r.value("partitionGuid", "") == guid && !r.value("path", "").empty();
        if (isFile && own++ % 3 == 1) {
            const std::string path = r["path"].get<std::string>();
            const std::string bytes =
                TRY(fileSystem == "ntfs" ? lab::readNtfsFile(file, path) : lab::readFatFile(file, path));
            TRY(volume.remove(path));
            largestHole = std::max<uint64_t>(largestHole, bytes.size());
            ownFreed += bytes.size();
            continue;
        }
        kept.push_back(r);
    }
    records = kept;

    // Each larger than any hole, about as many bytes as the lab's own files
    // deleted (at least one file), so the volume stays about as full. One
    // that still lands in a single extent is the file system's choice; the
    // caller sees it in `fragmented`.
    Fragmented out;
    const uint64_t size = largestHole + fillSize;
    const uint64_t room = TRY(volume.freeBytes());
    for (uint64_t used = 0; out.written.empty() || used + size <= ownFreed; used += size) {
        if (used + size + fillSize / 2 > room) break;
        const std::string path = format("frag%d.bin", out.written.size());
        const std::string bytes = lab::patternBytes(path, 0, size);
        TRY(volume.write(path, bytes));
        if (TRY(volume.extents(path)).size() > 1) ++out.fragmented;
        records.push_back({{"partitionGuid", std::string(guid)},
                           {"fileSystem", fileSystem},
                           {"path", path},
                           {"sha256", TRY(sha256Hex(bytes))}});
        out.written.push_back(path);
    }
    if (out.written.empty()) return fail(errorf("no room for a file of %d bytes: %d free", size, room));
    for (const std::string& f : fills) TRY(volume.remove(f));
    if (fileSystem == "ntfs") {
        TRY(lab::checkNtfs(file));
    } else {
        TRY(lab::checkFat(file));
    }

    const std::string bytes = readFileBytes(file);
    std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
    disk.seekp(static_cast<std::streamoff>(p.offset));
    disk.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    disk.close();
    std::filesystem::remove(file);
    writeFileBytes(configPath, config.dump(2));
    return out;
}

}  // namespace orlix::e2e
