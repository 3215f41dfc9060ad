// RAW volumes. Windows reaches a volume's files only while the volume's
// file system is mounted whole at its partition's place; a volume whose
// bytes are being rewritten under it, or whose start no longer holds its
// file system, is RAW and every file call on it fails with
// ERROR_UNRECOGNIZED_VOLUME. The lab's volume is RAW when
// - a raw disk write of the machine landed in the partition's GPT range and
//   the entry still has that range (recorded in the volume's lab.json entry
//   as `rawWrite`, so it outlives the process, as the half-moved bytes do;
//   a rewritten entry, such as a move's commit, ends it), or
// - the first sector at the partition's offset does not hold what the
//   volume's `bootSector` names (volume_start.h).
// Checking costs one read of kVolumeStartBytes from the image.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/lab_paths.h"
#include "internal/platform/lab/storage_view.h"

namespace orlix::lab {

// "<call> <path>: The volume does not contain a recognized file system. ... (1005)"
Error unrecognizedVolume(std::string_view call, std::string_view path);

// Whether volume `guid` of `config` lying at `place` is RAW now. A volume
// lab.json does not know is not.
Result<bool> isRawVolume(const LabConfig& config, const std::string& guid, const VolumePlace& place);

// Logs {"event":"file.raw","op":op,"path":path,"volume":"{guid}"}.
void logRawRefusal(LabContext& ctx, std::string_view op, std::string_view path, const std::string& guid);

// An open file's view of its volume: once the volume is found RAW the
// handle is invalid for good, as one is after a dismount on Windows. The
// volume is looked for where it lay when the file was opened.
class VolumeWatch {
public:
    // `volumeGuid` "" (RAM drive, host paths): never RAW.
    VolumeWatch(LabContext& ctx, std::string path, std::string volumeGuid, VolumePlace place)
        : ctx_(ctx), path_(std::move(path)), guid_(std::move(volumeGuid)), place_(std::move(place)) {}

    // Fails with unrecognizedVolume(call, path), logged as file.raw with
    // `op`, once the volume is RAW.
    Status check(std::string_view op, std::string_view call);
    // The same with lab.json as `config` gives it, asked only when needed:
    // the checks of one call share one look.
    using ConfigSource = std::function<Result<const LabConfig*>()>;
    Status check(std::string_view op, std::string_view call, const ConfigSource& config);

private:
    LabContext& ctx_;
    std::string path_;
    std::string guid_;
    VolumePlace place_;
    bool raw_ = false;
};

// Before a raw write of [offset, offset + length) on disk `d` (its layout
// now): records the write in every volume whose partition range it meets,
// and forgets records whose partition has another range by now.
Status noteRawWrite(LabContext& ctx, const DiskView& d, uint64_t offset, uint64_t length);

}  // namespace orlix::lab
