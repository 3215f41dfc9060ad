// A disk held in memory for mover and GPT tests, with the faults those tests
// need: short transfers, a failing write, a device that ends early, and a
// record of every call so tests can check order and offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_data.h"

namespace orlix::engine::test {

struct DeviceCall {
    bool write = false;
    uint64_t offset = 0;
    uint64_t size = 0;
};

class MemoryDevice : public ReaderWriterAt {
public:
    explicit MemoryDevice(size_t size) : data(size) {}

    IoCount readAt(std::span<std::byte> buffer, int64_t offset) override {
        calls.push_back({false, static_cast<uint64_t>(offset), buffer.size()});
        const uint64_t at = static_cast<uint64_t>(offset);
        if (at >= data.size()) return IoCount{0, errEOF};
        size_t n = std::min<uint64_t>(buffer.size(), data.size() - at);
        if (maxTransfer != 0) n = std::min(n, maxTransfer);
        std::memcpy(buffer.data(), data.data() + at, n);
        // Like a file at its end: the last bytes come with the end-of-data mark.
        if (at + n == data.size()) return IoCount{n, errEOF};
        return IoCount{n, std::nullopt};
    }

    IoCount writeAt(std::span<const std::byte> src, int64_t offset) override {
        calls.push_back({true, static_cast<uint64_t>(offset), src.size()});
        ++writeCalls;
        const uint64_t at = static_cast<uint64_t>(offset);
        if (failWrite && failWrite(at, src.size())) return IoCount{0, Error::make("injected write failure")};
        if (at + src.size() > data.size()) return IoCount{0, Error::make("write past device end")};
        size_t n = src.size();
        if (maxTransfer != 0) n = std::min(n, maxTransfer);
        std::memcpy(data.data() + at, src.data(), n);
        return IoCount{n, std::nullopt};
    }

    // Fills the device with a pattern that differs at every sector and byte.
    void fillPattern(uint32_t seed) {
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        for (size_t i = 0; i < data.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(data.data() + i, &x, std::min<size_t>(8, data.size() - i));
        }
    }

    size_t writes() const {
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.write; }));
    }

    std::vector<std::byte> data;
    std::vector<DeviceCall> calls;
    size_t maxTransfer = 0;  // 0: whole transfers
    size_t writeCalls = 0;
    std::function<bool(uint64_t offset, uint64_t size)> failWrite;
};

// The same device with a flush that can be told to fail.
class SyncingMemoryDevice : public MemoryDevice, public GptCommitSyncer {
public:
    using MemoryDevice::MemoryDevice;
    Status sync() override {
        syncedAfterWrites.push_back(writes());
        if (failSyncAt && syncedAfterWrites.size() == *failSyncAt) return fail(Error::make("injected flush failure"));
        return ok();
    }
    std::vector<size_t> syncedAfterWrites;
    std::optional<size_t> failSyncAt;  // 1-based flush call that fails
};

// What a move should leave: the partition's bytes at the new start, every
// other byte as it was (the bytes of the old range outside the new one
// included).
inline std::vector<std::byte> expectedAfterMove(const std::vector<std::byte>& before, uint64_t offset, uint64_t size,
                                                uint64_t finalOffset) {
    std::vector<std::byte> after = before;
    std::memmove(after.data() + finalOffset, before.data() + offset, size);
    return after;
}

// Byte-wise equality through memcmp (vector== walks element by element in
// unoptimized builds, which makes multi-MiB comparisons slow).
inline bool sameBytes(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orlix::engine::test
