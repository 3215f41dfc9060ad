// ReAgent.xml as a disk may hold it: any bytes, read as naming a partition
// that moved from 1 MiB to 2 MiB on one disk. A file the rewrite changes must
// afterwards name the partition at its new place only.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "internal/engine/v1/winre_location.h"

namespace {
constexpr const char* kDisk = "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";
}

ORLIX_FUZZ_TARGET(winre_location) {
    using namespace orlix::engine;
    const WinreLocationRewrite r = rewriteWinreLocation(orlix::fuzz::asText(data), kDisk, 1048576, 2097152);
    if (r.status != WinreRewriteStatus::Rewritten) return;
    const WinreLocationRewrite again = rewriteWinreLocation(r.bytes, kDisk, 1048576, 2097152);
    if (again.status != WinreRewriteStatus::NotNamed || !again.why.starts_with("already names")) std::abort();
}
