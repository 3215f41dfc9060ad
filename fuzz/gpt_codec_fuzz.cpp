// GPT sectors as read from a disk: the input is a run of 512-byte sectors
// (protective MBR, header, entry array ...). Headers are taken from any
// sector, with whatever sizes, counts and LBAs they claim; arrays are checked
// against them and their entries parsed.
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "internal/base/gpt_codec.h"

namespace gpt = orlix::gpt;

ORLIX_FUZZ_TARGET(gpt_codec) {
    constexpr size_t sector = 512;
    if (data.size() >= sector) (void)gpt::checkProtectiveMbr(data.first(sector));
    for (size_t at = 0; at + sector <= data.size(); at += sector) {
        auto header = gpt::parseHeader(data.subspan(at, sector), at / sector);
        if (!header) continue;
        const auto rest = data.subspan(at + sector);
        (void)gpt::checkArraySize(*header);
        (void)gpt::checkArray(*header, rest);
        const uint32_t entrySize = header->sizeOfPartitionEntry;
        if (entrySize >= 128 && entrySize <= 4096) {
            for (const gpt::Entry& e : gpt::parseEntries(rest, entrySize)) (void)e.sectors();
        }
        (void)gpt::checkMirror(*header, rest, *header, rest);
    }
}
