// Platform values (variants) as unsigned integers, for the property readers
// of both the automation channel and WMI result rows.
#pragma once

#include <concepts>
#include <cstdint>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/platform/variant.h"

namespace orlix::engine {

// Unsigned and non-negative signed integers as they are; a text trimmed and
// parsed as a decimal number ("convert %q to uint64 failed: %w" with the text
// as read); anything else "unsupported WMI value type %T" with the variant's
// type name (VT_BOOL, VT_R8, VT_EMPTY, ...).
Result<uint64_t> variantValueToUint64(const platform::Variant& value);

// `v` as unsigned; a negative value fails with
// "negative value %d cannot convert to uint64".
template <std::signed_integral T>
Result<uint64_t> signedToUint64(T v) {
    if (v < 0) return fail(errorf("negative value %d cannot convert to uint64", v));
    return static_cast<uint64_t>(v);
}

}  // namespace orlix::engine
