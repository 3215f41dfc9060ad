// Whole transfers over the platform's readers and writers, which may move
// fewer bytes than asked per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/base/error.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// End of the device's data; a read at the end may fail with it.
extern const Error errEOF;
// The device ended before a full read completed ("unexpected EOF").
extern const Error errUnexpectedEOF;
// A write call accepted no bytes and reported no error ("short write").
extern const Error errShortWrite;

// Fills the whole buffer from `offset`. Fails with "offset %d overflows int64"
// for an offset past the signed range (devices take signed offsets), with the
// device's error as is, and with errUnexpectedEOF when the device ends (or
// stalls) before the buffer is full.
[[nodiscard]] Status readFullAt(platform::ReaderAt& reader, std::span<std::byte> buffer, uint64_t offset);
// Writes the whole buffer at `offset`; errShortWrite when a call accepts nothing.
[[nodiscard]] Status writeFullAt(platform::WriterAt& writer, std::span<const std::byte> data, uint64_t offset);

}  // namespace orlix::engine
