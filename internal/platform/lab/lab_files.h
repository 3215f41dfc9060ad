// The lab's file system: Windows path semantics over host folders.
// Attribute bits, access times and link kinds live in the attribute store;
// read-only files refuse truncation, removal and replacement as on Windows.
// Symbolic links keep their Windows target text and are followed by mapping
// that text like any other path.
//
// Free space of a volume is its partition's size less the volume's used
// bytes in lab.json and the bytes of the files in its folder (counted once,
// then followed through this machine's own writes and removals); a write
// beyond it fails with "There is not enough space on the disk. (112)".
// File faults of lab.json (fileWrite, fileFlush, fileChange) act on files
// opened for writing; a volumeFlush fault breaks flushVolume, which syncs the
// host file system that holds the volume's folder.
//
// As on Windows, nothing can reach the files of a volume while it is locked
// through a volume handle of this machine: every operation whose path (or a
// link on its way) lies on such a volume fails with "Access is denied. (5)",
// and a file opened for writing before the lock fails its writes and flushes
// while the lock is held. A RAW volume (raw_volume.h) refuses every
// operation and every open file's reads, writes and flushes for good.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/file_system.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/lab_paths.h"

namespace orlix::lab {

class LabFiles : public platform::FileSystem {
public:
    explicit LabFiles(LabContext& ctx) : ctx_(ctx) {}

    Result<platform::FileInfo> stat(std::string_view path) override;
    Result<platform::FileInfo> lstat(std::string_view path) override;
    Result<std::vector<platform::FileInfo>> listDirectory(std::string_view path) override;
    Result<std::string> readFile(std::string_view path) override;
    Result<std::unique_ptr<platform::ReadableFile>> openRead(std::string_view path) override;
    Result<std::unique_ptr<platform::WritableFile>> create(std::string_view path, platform::CreateMode mode) override;
    Status createDirectories(std::string_view path) override;
    Status createDirectory(std::string_view path) override;
    Status remove(std::string_view path) override;
    Status renameReplace(std::string_view from, std::string_view to) override;
    Status setAttributes(std::string_view path, uint32_t attributes) override;
    Status setTimes(std::string_view path, std::optional<platform::FileTime> accessed,
                    std::optional<platform::FileTime> modified) override;
    Status createSymlink(std::string_view link, std::string_view target, bool directory) override;
    Result<std::string> readSymlink(std::string_view link) override;
    Result<std::string> tempDirectory() override;
    Result<uint64_t> freeSpace(std::string_view path) override;
    Status flushVolume(std::string_view path) override;

    // The bytes held by the files of one volume's folder, shared with the
    // files opened for writing on it.
    struct VolumeUsage {
        std::mutex mu;
        uint64_t used = 0;
    };

    // The host path of a Windows path; links among its folders are
    // followed, a link in the last element is not.
    Result<MappedPath> map(std::string_view path);

private:
    // Why mapping refused a path, with the sentinel that resolve turns into
    // the caller's own error: its volume is locked through this machine, or
    // RAW (raw_volume.h). Mapping given no Refusal refuses nothing.
    struct Refusal {
        bool raw = false;
        std::string volumeGuid;
    };
    enum class LastLink { Keep, Follow };

    // What one call sees of lab.json, the disks and the RAW state of
    // volumes: looked at once, when the call first needs them, so that the
    // several mappings of one call cost one look and agree. Every call sees
    // the machine as it is when the call begins.
    class View {
    public:
        explicit View(LabContext& ctx) : ctx_(ctx) {}
        Result<const LabConfig*> config();
        Result<LabContext::DiskViews> disks();
        Result<bool> isRaw(const std::string& volumeGuid, const VolumePlace& place);

    private:
        LabContext& ctx_;
        std::optional<LabContext::ConfigSnapshot> config_;
        LabContext::DiskViews disks_;
        struct RawAnswer {
            std::string guid;
            VolumePlace place;
            bool raw = false;
        };
        std::vector<RawAnswer> raw_;
    };

    Result<MappedPath> mapDirect(View& view, std::string_view path, Refusal* refusal);
    Result<MappedPath> map(View& view, std::string_view path, Refusal* refusal);
    // The host path with every link on the last element followed.
    Result<MappedPath> follow(View& view, std::string_view path, Refusal* refusal);
    // map or follow for the operation `call`; a path on a locked volume
    // fails with "<call> <path>: Access is denied. (5)", one on a RAW volume
    // with unrecognizedVolume, logged as file.raw with `op`.
    Result<MappedPath> resolve(View& view, std::string_view call, std::string_view op, std::string_view path,
                               LastLink last);
    Result<platform::FileInfo> info(const MappedPath& p, std::string_view path);
    uint32_t attributesOf(const std::string& host, bool isDir, bool isLink);
    bool isReadOnly(const std::string& host);
    // The usage record of a volume; counted from its folder on first use.
    std::shared_ptr<VolumeUsage> usageOf(const std::string& volumeGuid, const LabConfig& config);
    // The partition size less the recorded used bytes, or nullopt when the
    // volume is not on a disk of the lab.
    Result<std::optional<uint64_t>> capacityOf(View& view, const std::string& volumeGuid);
    void countChange(const MappedPath& p, int64_t bytes);

    LabContext& ctx_;
    std::mutex usageMu_;
    std::map<std::string, std::shared_ptr<VolumeUsage>> usage_;
    uint64_t volumeFlushes_ = 0;  // for volumeFlush faults with afterWrites
    uint64_t faultedOpens_ = 0;   // files opened for writing that a fileWrite fault names
};

}  // namespace orlix::lab
