// The cluster allocation of a lab volume's real file system, read from the
// image bytes where the partition lies now, as Windows answers
// FSCTL_GET_VOLUME_BITMAP (with FSCTL_GET_RETRIEVAL_POINTER_BASE for FAT):
// NTFS through the ntfs-3g library ($Bitmap; cluster 0 at the volume's
// start), FAT from its own boot sector and first table (cluster 0 is FAT
// cluster 2, at the start of the data region).
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/device.h"
#include "internal/platform/lab/lab_config.h"

namespace orlix::lab {

// `kind` Ntfs or Fat; anything else has no allocation to read. Errors name
// what could not be read ("read NTFS bitmap of %s at %d: %s", "FAT boot
// sector at %d: %s").
Result<platform::VolumeAllocation> readVolumeAllocation(const std::string& image, uint64_t offset, uint64_t size,
                                                        VolumeStart kind);

}  // namespace orlix::lab
