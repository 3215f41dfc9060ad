#include "internal/engine/v1/retrying_io.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "internal/base/format.h"
#include "internal/engine/v1/device_io.h"

namespace orlix::engine {

namespace {

// How many unreadable ranges an error text names; the rest are counted.
constexpr size_t unreadableRangesNamed = 8;

// The device's end is an answer, not a fault: trying again cannot help, and
// the bytes past it are not bad sectors.
bool endOfDevice(const Error& e) { return e.is(errEOF) || e.is(errUnexpectedEOF); }

// Waits out the pause between two tries; false when `stop` came first.
bool pauseBeforeRetry(std::chrono::milliseconds pause, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    if (pause.count() <= 0) return true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

void addUnreadable(std::vector<ByteRange>& ranges, uint64_t offset, uint64_t size) {
    if (!ranges.empty() && ranges.back().offset + ranges.back().size == offset)
        ranges.back().size += size;
    else
        ranges.push_back({offset, size});
}

Error unreadableError(const std::vector<ByteRange>& ranges, const Error& last) {
    std::string list;
    for (size_t i = 0; i < ranges.size() && i < unreadableRangesNamed; ++i) {
        if (i > 0) list += ", ";
        list += format("%d-%d", ranges[i].offset, ranges[i].offset + ranges[i].size - 1);
    }
    if (ranges.size() > unreadableRangesNamed) list += format(" and %d more", ranges.size() - unreadableRangesNamed);
    return Error::wrapping(format("bytes %s cannot be read: %v", list, last), {errUnreadableSource(), last});
}

}  // namespace

// Without a text of their own (see the header).
const Error& errUnreadableSource() {
    static const Error err = Error::make("");
    return err;
}

const Error& errDestinationWriteFailed() {
    static const Error err = Error::make("");
    return err;
}

Status readRetrying(platform::ReaderAt& reader, std::span<std::byte> buffer, uint64_t offset, uint32_t sectorSize,
                    const IoRetryPolicy& policy, std::vector<ByteRange>& unreadable, std::stop_token stop) {
    unreadable.clear();
    Status s = readFullAt(reader, buffer, offset);
    for (unsigned k = 0; !s && !endOfDevice(s.error()) && k < policy.retries; ++k) {
        if (!pauseBeforeRetry(policy.pause, stop)) return s;
        s = readFullAt(reader, buffer, offset);
    }
    if (s) return ok();
    if (endOfDevice(s.error())) return s;

    // The sector pass: each piece read on its own, into its place.
    const uint64_t piece = sectorSize == 0 ? fallbackSectorPassBytes : sectorSize;
    Error last = s.error();
    for (uint64_t at = 0; at < buffer.size(); at += piece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, buffer.size() - at));
        const std::span<std::byte> part = buffer.subspan(static_cast<size_t>(at), n);
        Status p = readFullAt(reader, part, offset + at);
        for (unsigned k = 0; !p && k < policy.sectorRetries && !stop.stop_requested(); ++k)
            p = readFullAt(reader, part, offset + at);
        if (stop.stop_requested()) {
            unreadable.clear();
            return fail(p ? last : p.error());
        }
        if (p) continue;
        last = p.error();
        addUnreadable(unreadable, offset + at, n);
    }
    if (unreadable.empty()) return ok();
    return fail(unreadableError(unreadable, last));
}

Status writeRetrying(platform::WriterAt& writer, std::span<const std::byte> data, uint64_t offset,
                     const IoRetryPolicy& policy) {
    Status s = writeFullAt(writer, data, offset);
    for (unsigned k = 0; !s && k < policy.retries; ++k) {
        if (!pauseBeforeRetry(policy.pause, {})) break;
        s = writeFullAt(writer, data, offset);
    }
    if (s) return ok();
    return fail(Error::wrapping(s.error().text(), {errDestinationWriteFailed(), s.error()}));
}

}  // namespace orlix::engine
