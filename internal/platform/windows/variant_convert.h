// VARIANT ⇄ platform::Variant. Internal to internal/platform/windows.
#pragma once

#include "internal/base/error.h"
#include "internal/platform/variant.h"
#include "internal/platform/windows/com.h"

namespace orlix::platform::windows {

// Integers keep their VT code and value, texts become UTF-8, objects are
// shared (AddRef) into ComObjects. A list of texts becomes a BstrArray;
// another list gives its first element (Null when it is empty), which is how
// the records read list-valued status properties. A type the platform does
// not carry comes back with its VT code and no payload. References (VT_BYREF)
// are followed.
Variant fromVariant(const VARIANT& value);

// `out` must be initialised and empty; the caller clears it. Objects must be
// this platform's ComObjects.
Status toVariant(const Variant& in, VARIANT& out);

}  // namespace orlix::platform::windows
