// The storage stack as the provider sees it, derived from the image bytes
// and lab.json at each call: disks, their GPT (both copies checked), the
// partitions in offset order with their flags and volumes, and the free
// extents of the usable area. Nothing here is cached between calls
// (LabContext::disks keeps them for path mapping).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/gpt_codec.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab_config.h"

namespace orlix::lab {

struct GptCopy {
    std::optional<gpt::Header> header;
    std::vector<std::byte> array;
    std::string problem;  // why the copy is not usable; empty when it is

    bool valid() const { return header.has_value() && problem.empty(); }
};

struct GptRead {
    std::string mbrProblem;
    GptCopy primary;
    GptCopy backup;
};

// What a disk's view was derived from besides lab.json: the image's size and
// every read of it with the bytes it gave. A view is a function of these, so
// an image that still has them still has that view, whatever its time says.
struct ViewSource {
    struct Read {
        uint64_t offset = 0;
        size_t length = 0;             // asked for
        std::vector<std::byte> bytes;  // given (fewer only at the end)
    };
    uint64_t imageBytes = 0;
    std::vector<Read> reads;
};

// Whether the image at `imagePath` still has what `source` records.
Result<bool> sourceUnchanged(const std::string& imagePath, const ViewSource& source);

// Reads the protective MBR and both copies. Only I/O errors fail; format
// problems are reported in the copies. The backup is looked for where the
// primary says, or at the last sector when the primary is unusable.
Result<GptRead> readGpt(HostFile& image, uint64_t totalSectors, uint32_t sectorSize);

struct PartitionView {
    uint32_t diskNumber = 0;
    uint32_t partitionNumber = 0;  // 1, 2, ... in offset order
    uint32_t entryIndex = 0;
    gpt::Entry entry;
    std::string guid;  // normalised
    std::string type;  // normalised
    uint64_t offset = 0;
    uint64_t size = 0;
    bool isSystem = false, isBoot = false, isHidden = false, isReadOnly = false, isOffline = false,
         isShadowCopy = false, isActive = false, noDefaultDriveLetter = false;
    std::optional<VolumeConfig> volume;
};

struct FreeExtent {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct DiskView {
    uint32_t number = 0;
    DiskConfig config;
    std::string imagePath;
    uint64_t size = 0;  // whole sectors
    uint64_t totalSectors = 0;
    uint32_t sectorSize = 512;
    GptRead gpt;
    // The copy the system uses: the primary when valid, else the backup.
    const GptCopy* table() const;
    std::vector<PartitionView> partitions;
    std::vector<FreeExtent> free;
    uint64_t largestFree = 0;
    uint64_t allocated = 0;

    std::string devicePath() const;  // "\\?\scsi#disk&ven_orlix&..."
    std::string guidBraced() const;  // "" without a usable GPT
};

std::string diskDevicePath(uint32_t number);
std::string physicalDrivePath(uint32_t number);  // "\\.\PhysicalDriveN"
std::string partitionObjectId(const DiskView& disk, const PartitionView& p);
std::string volumePath(const VolumeConfig& v);  // "\\?\Volume{guid}\"
std::string imagePathOf(const std::string& dir, const DiskConfig& d);

// With `source`, also what each view was read from.
Result<DiskView> readDiskView(const std::string& dir, const LabConfig& config, uint32_t number,
                              ViewSource* source = nullptr);
Result<std::vector<DiskView>> readAllDisks(const std::string& dir, const LabConfig& config,
                                           std::vector<ViewSource>* sources = nullptr);
// Sorts the partitions by offset, numbers them 1, 2, ... and derives the
// free extents and totals from their entries' LBAs (readDiskView does this;
// a caller that edits the entries calls it again).
void layoutExtents(DiskView& d);

struct PartitionLocation {
    DiskView disk;
    size_t index = 0;  // into disk.partitions
    const PartitionView& partition() const { return disk.partitions[index]; }
};
// The partition with that unique GUID on any disk, or nullopt.
Result<std::optional<PartitionLocation>> findPartition(const std::string& dir, const LabConfig& config,
                                                       std::string_view guid);

// Writes a modified entry array to both copies of a disk's GPT: backup array
// and header, flush, primary array and header, flush, each header with fresh
// CRCs. Headers come from the copy in use; a broken backup header is rebuilt
// from the primary.
Status writeBothCopies(HostFile& image, const DiskView& disk, std::span<const std::byte> array);

}  // namespace orlix::lab
