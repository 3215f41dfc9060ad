// Small GPT disks in memory for the GPT rewrite tests, built with the shared
// codec: 512-byte sectors, 128 entries of 128 bytes.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/gpt_codec.h"
#include "tests/move/memory_device.h"

namespace orlix::engine::test {

inline constexpr uint32_t kSector = 512;

struct GptPart {
    std::string type;
    std::string guid;
    uint64_t firstLba, lastLba;
    std::string name = "part";
};

// Writes a protective MBR and both GPT copies describing `parts` (in entry
// order) onto `dev`.
// `tweak` may change the entry array before the CRCs are computed.
inline void writeGpt(MemoryDevice& dev, const std::vector<GptPart>& parts,
                     const std::function<void(std::span<std::byte>)>& tweak = {}) {
    const uint64_t sectors = dev.data.size() / kSector;
    gpt::Fresh f =
        gpt::freshTable(sectors, kSector, gpt::parseGuid("11111111-2222-3333-4444-555555555555").value()).value();
    std::vector<std::byte> array(f.primary.arrayBytes());
    for (size_t i = 0; i < parts.size(); ++i) {
        gpt::Entry e;
        e.type = gpt::parseGuid(parts[i].type).value();
        e.unique = gpt::parseGuid(parts[i].guid).value();
        e.firstLba = parts[i].firstLba;
        e.lastLba = parts[i].lastLba;
        e.attributes = 0x8000000000000000ull;
        e.name = parts[i].name;
        gpt::serializeEntry(e, gpt::entryBytes(std::span<std::byte>(array), 128, static_cast<uint32_t>(i)));
    }
    if (tweak) tweak(array);
    for (gpt::Header* h : {&f.primary, &f.backup}) {
        gpt::setArrayCrc(*h, array);
        h->rawSector = gpt::serializeHeader(*h, kSector);
        std::memcpy(dev.data.data() + h->partitionEntryLba * kSector, array.data(), array.size());
        std::memcpy(dev.data.data() + h->currentLba * kSector, h->rawSector.data(), kSector);
    }
    const auto mbr = gpt::protectiveMbr(sectors, kSector);
    std::memcpy(dev.data.data(), mbr.data(), kSector);
}

}  // namespace orlix::engine::test
