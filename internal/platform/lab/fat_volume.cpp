/*
 * Runs host tools on a volume file, turning Windows paths into mtools form.
 */
#include "internal/platform/lab/fat_volume.h"

#include <algorithm>

#include "internal/platform/lab/process_run.h"

namespace orlix::lab {

Status checkFat(const std::string& volumeFile) { return runHostTool({"fsck.vfat", "-n", volumeFile}); }

Result<std::string> readFatFile(const std::string& volumeFile, std::string_view windowsPath) {
    std::string p(windowsPath);
    std::replace(p.begin(), p.end(), '\\', '/');
    while (p.starts_with('/')) p.erase(p.begin());
    // \a\b.txt becomes ::/a/b.txt; leading slashes are stripped because the prefix brings its own.
    return runHostToolOutput({"mtype", "-i", volumeFile, "::/" + p});
}

}  // namespace orlix::lab
