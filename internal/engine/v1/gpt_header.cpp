#include "internal/engine/v1/gpt_header.h"

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/engine/v1/device_io.h"

namespace orlix::engine {

Result<gptHeader> readGPTHeaderAt(platform::ReaderAt& reader, uint32_t sectorSize, uint64_t lba) {
    if (sectorSize < gpt::kHeaderSize) return fail(errorf("sector size %d is smaller than GPT header", sectorSize));
    std::vector<std::byte> sector(sectorSize);
    // An LBA whose byte offset does not fit cannot be read; saturating keeps
    // the read's own overflow error rather than wrapping to a wrong sector.
    const uint64_t offset = lba > UINT64_MAX / sectorSize ? UINT64_MAX : lba * sectorSize;
    TRY(readFullAt(reader, sector, offset));
    gpt::Header parsed = TRY(gpt::parseHeader(sector, lba));
    gptHeader h;
    h.rawSector = std::move(sector);
    h.headerSize = parsed.headerSize;
    h.currentLBA = parsed.currentLba;
    h.backupLBA = parsed.backupLba;
    h.firstUsableLBA = parsed.firstUsableLba;
    h.lastUsableLBA = parsed.lastUsableLba;
    h.partitionEntryLBA = parsed.partitionEntryLba;
    h.numberOfEntries = parsed.numberOfEntries;
    h.sizeOfPartitionEntry = parsed.sizeOfPartitionEntry;
    h.partitionEntryArrayCRC = parsed.partitionEntryArrayCrc;
    return h;
}

}  // namespace orlix::engine
