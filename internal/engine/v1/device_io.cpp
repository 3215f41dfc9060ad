/*
 * Turns positional reads and writes that may stop short into all-or-error transfers, by repeating
 * the call for the remaining bytes. Offsets beyond the int64 range are refused, both at the start
 * and before each further call.
 */
#include "internal/engine/v1/device_io.h"

#include <algorithm>
#include <limits>

#include "internal/base/format.h"

namespace orlix::engine {

const Error errEOF = Error::make("EOF");
const Error errUnexpectedEOF = Error::make("unexpected EOF");
const Error errShortWrite = Error::make("short write");

namespace {

constexpr uint64_t maxDeviceOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

// An empty buffer succeeds without a read. After an error the buffer may be partly filled.
Status readFullAt(platform::ReaderAt& reader, std::span<std::byte> buffer, uint64_t offset) {
    if (offset > maxDeviceOffset) return fail(errorf("offset %d overflows int64", offset));
    size_t filled = 0;
    while (filled < buffer.size()) {
        const uint64_t at = offset + filled;
        if (at > maxDeviceOffset) return fail(errorf("offset %d overflows int64", at));
        Result<size_t> r = reader.readAt(buffer.subspan(filled), at);
        if (!r) return fail(r.error());
        // Zero bytes means no progress; without this exit the loop would never end.
        if (*r == 0) return fail(errUnexpectedEOF);
        filled += std::min(*r, buffer.size() - filled);
    }
    return ok();
}

Status writeFullAt(platform::WriterAt& writer, std::span<const std::byte> data, uint64_t offset) {
    if (offset > maxDeviceOffset) return fail(errorf("offset %d overflows int64", offset));
    size_t written = 0;
    while (written < data.size()) {
        const uint64_t at = offset + written;
        if (at > maxDeviceOffset) return fail(errorf("offset %d overflows int64", at));
        Result<size_t> w = writer.writeAt(data.subspan(written), at);
        if (!w) return fail(w.error());
        if (*w == 0) return fail(errShortWrite);
        // A 4096-byte write that first takes 1024 continues at offset + 1024 with 3072 left. The
        // min keeps written within data, so subspan stays valid.
        written += std::min(*w, data.size() - written);
    }
    return ok();
}

}  // namespace orlix::engine
