// Checks of a FAT file system in a host file (a partition's bytes, see
// partition_copy.h) by dosfstools and mtools. Paths inside the volume are
// given in Windows form.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::lab {

// `fsck.vfat -n`: checks without changing anything.
Status checkFat(const std::string& volumeFile);

// The bytes of one file, read by mtype.
Result<std::string> readFatFile(const std::string& volumeFile, std::string_view windowsPath);

}  // namespace orlix::lab
