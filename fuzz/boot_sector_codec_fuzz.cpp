// A volume's first sector as read from a disk, then optionally 8 bytes of
// the volume's size and 8 of a new first sector (little endian). Whatever
// the bytes: every boot sector laid out lies inside the volume, and a patch
// changes at most the four bytes of the hidden-sectors field, once.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "internal/base/boot_sector_codec.h"

namespace bs = orlix::bootsector;

namespace {

uint64_t tailValue(std::span<const std::byte> data, size_t at, uint64_t otherwise) {
    if (data.size() < at + 8) return otherwise;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= uint64_t{std::to_integer<uint8_t>(data[at + i])} << (8 * i);
    return v;
}

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

ORLIX_FUZZ_TARGET(boot_sector_codec) {
    const size_t n = std::min(data.size(), bs::kBootSectorBytes);
    const std::span<const std::byte> sector = data.first(n);
    const uint64_t volumeBytes = tailValue(data, 512, 16 * 1024 * 1024);
    const uint64_t newFirst = tailValue(data, 520, 894976);

    const bs::Layout layout = bs::layoutOf(sector, volumeBytes);
    require((layout.fileSystem == bs::FileSystem::None) == layout.sectors.empty());
    for (const bs::Place& p : layout.sectors)
        require(p.offset <= volumeBytes && volumeBytes - p.offset >= layout.bytesPerSector);
    if (!layout.sectors.empty())
        require(layout.sectors.front().role == bs::Role::Main && layout.sectors.front().offset == 0);

    std::vector<std::byte> copy(sector.begin(), sector.end());
    const uint64_t oldFirst = bs::hiddenSectors(sector).value_or(0);
    const bs::PatchResult r = bs::patchHiddenSectors(copy, layout.fileSystem, oldFirst, newFirst);
    for (size_t i = 0; i < copy.size(); ++i)
        if (i < bs::kHiddenSectorsOffset || i >= bs::kHiddenSectorsOffset + 4) require(copy[i] == sector[i]);
    if (r.outcome == bs::PatchOutcome::Changed) {
        require(bs::hiddenSectors(copy) == newFirst);
        require(bs::patchHiddenSectors(copy, layout.fileSystem, oldFirst, newFirst).outcome ==
                bs::PatchOutcome::AlreadyNew);
    } else {
        require(std::equal(copy.begin(), copy.end(), sector.begin()));
    }
}
