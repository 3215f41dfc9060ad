// Makes folders inside an NTFS file system held in a host file. The
// ntfs-3g tools copy files (ntfscp) but make no folders, and mounting needs
// privileges a lab must not ask for, so folders are made through the
// ntfs-3g library itself. The MinGW build reports it as not supported.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::lab {

// Makes the folder `windowsPath` ("Users\Public") and every missing parent
// in the NTFS file system of the file `volumeFile`; existing folders are
// left as they are. The volume must not be in use by another program.
Status makeNtfsFolders(const std::string& volumeFile, std::string_view windowsPath);

}  // namespace orlix::lab
