// A disk held in memory for mover and GPT tests, with the faults those tests
// need: short transfers, a failing read or write, a device that ends early,
// and a record of every call so tests can check order and offsets.
//
// The mover reads on one thread while it writes on another, so the record is
// guarded; the bytes themselves are copied outside the lock, as a real disk
// would, and a read and a write in flight over the same bytes at the same time
// are counted in overlapsInFlight.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/device_io.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/platform/device.h"

namespace orlix::engine::test {

struct DeviceCall {
    bool write = false;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// A call while it runs; the mover never has two of one kind in flight.
struct InFlight {
    bool active = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool overlaps(uint64_t at, uint64_t n) const { return active && at < offset + size && offset < at + n; }
};

class MemoryDevice : public platform::ReaderWriterAt {
public:
    explicit MemoryDevice(size_t size) : data(size) {}

    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t at) override {
        const bool failed = enter(false, at, buffer.size());
        Result<size_t> r = failed ? fail(Error::make("injected read failure")) : copyOut(buffer, at);
        leave(false);
        return r;
    }

    Result<size_t> writeAt(std::span<const std::byte> src, uint64_t at) override {
        const bool failed = enter(true, at, src.size());
        Result<size_t> w = failed ? fail(Error::make("injected write failure")) : copyIn(src, at);
        leave(true);
        return w;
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
        std::lock_guard lock(mu_);
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.write; }));
    }
    size_t reads() const {
        std::lock_guard lock(mu_);
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](auto& c) { return !c.write; }));
    }

    std::vector<std::byte> data;
    std::vector<DeviceCall> calls;
    size_t maxTransfer = 0;  // 0: whole transfers
    size_t writeCalls = 0;
    size_t overlapsInFlight = 0;
    // Called under the record's lock before a transfer; true fails it.
    std::function<bool(uint64_t offset, uint64_t size)> failWrite;
    std::function<bool(uint64_t offset, uint64_t size)> failRead;
    // Called without the lock while a transfer is in flight, before its bytes
    // move: tests hold a transfer here to shape the interleaving.
    std::function<void(const DeviceCall&)> duringCall;

private:
    // Records the call and reports whether it is to fail.
    bool enter(bool write, uint64_t at, uint64_t n) {
        bool failed = false;
        {
            std::lock_guard lock(mu_);
            calls.push_back({write, at, n});
            if (write) ++writeCalls;
            if ((write ? reading_ : writing_).overlaps(at, n)) ++overlapsInFlight;
            (write ? writing_ : reading_) = InFlight{true, at, n};
            const auto& hook = write ? failWrite : failRead;
            failed = hook && hook(at, n);
        }
        if (!failed && duringCall) duringCall(DeviceCall{write, at, n});
        return failed;
    }
    void leave(bool write) {
        std::lock_guard lock(mu_);
        (write ? writing_ : reading_).active = false;
    }

    Result<size_t> copyOut(std::span<std::byte> buffer, uint64_t at) {
        // Like a file at its end: a read there reports the end of data.
        if (at >= data.size()) return fail(errEOF);
        size_t n = std::min<uint64_t>(buffer.size(), data.size() - at);
        if (maxTransfer != 0) n = std::min(n, maxTransfer);
        std::memcpy(buffer.data(), data.data() + at, n);
        return n;
    }
    Result<size_t> copyIn(std::span<const std::byte> src, uint64_t at) {
        if (at + src.size() > data.size()) return fail(Error::make("write past device end"));
        size_t n = src.size();
        if (maxTransfer != 0) n = std::min(n, maxTransfer);
        std::memcpy(data.data() + at, src.data(), n);
        return n;
    }

    mutable std::mutex mu_;
    InFlight reading_, writing_;
};

// The same device with a flush that can be told to fail.
class SyncingMemoryDevice : public MemoryDevice, public platform::Syncer {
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
