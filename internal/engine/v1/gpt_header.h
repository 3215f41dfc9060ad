// Reading and checking one GPT header from a raw device. The on-disk layout
// itself lives in the shared codec (internal/base/gpt_codec.h); this adds the
// checks and messages the engine reports.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// A parsed GPT header. `rawSector` is the whole sector as read, so a rewrite
// can keep every byte it does not change.
struct gptHeader {
    std::vector<std::byte> rawSector;
    uint32_t headerSize = 0;
    uint64_t currentLBA = 0;
    uint64_t backupLBA = 0;
    uint64_t firstUsableLBA = 0;
    uint64_t lastUsableLBA = 0;
    uint64_t partitionEntryLBA = 0;
    uint32_t numberOfEntries = 0;
    uint32_t sizeOfPartitionEntry = 0;
    uint32_t partitionEntryArrayCRC = 0;
};

// Reads the sector at `lba` and checks, in order: the sector size holds a
// header ("sector size %d is smaller than GPT header"), the signature
// ("invalid GPT header signature at LBA %d"), the header size ("invalid GPT
// header size %d at LBA %d"), the header CRC ("invalid GPT header CRC at LBA
// %d: got %08x want %08x"), the header's own LBA ("GPT header current LBA =
// %d, want %d") and the entry size ("unsupported GPT partition entry size
// %d"). The sector is read with readFullAt; its errors are returned as they
// are. Any platform reader (a disk opened for reading, too) can be passed.
Result<gptHeader> readGPTHeaderAt(platform::ReaderAt& reader, uint32_t sectorSize, uint64_t lba);

}  // namespace orlix::engine
