// adoptLab: a lab around disk images made elsewhere (by sgdisk, sfdisk, or
// a dump of a real disk). Partitions, sizes and GUIDs come from
// the images' bytes; what bytes cannot say (drive letters, the Windows
// volume, labels, used bytes, the machine) comes from a volumes file,
// described in docs/lab.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::lab {

// Copies each image (sparse) to DIR/disks/diskN.img, in order, and writes
// lab.json, the volume folders and the machine. A real NTFS in a volume's
// partition is recorded for verify, and its files are read into the volume
// folder with their hashes. Errors name the image or the volumes file entry:
// an image without a valid GPT, a volume naming a partition that is not
// there, a letter used twice. `dir` must not exist or be empty.
Status adoptLab(const std::vector<std::string>& images, std::string_view volumesJson, const std::string& dir);

}  // namespace orlix::lab
