// UTF-8 ⇄ UTF-16 for the Windows wide-character APIs. Windows names may hold
// unpaired surrogates, so both directions use WTF-8 (a lone surrogate is
// written as its own three-byte sequence): a name read from the system and
// handed back reaches the same object. Everything else must be well-formed.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::platform {

// Fails on malformed input (bad lead or continuation bytes, overlong forms,
// values above U+10FFFF, a surrogate pair spelled as two sequences) with the
// byte offset of the fault.
Result<std::u16string> utf8ToUtf16(std::string_view text);

// Never fails: every UTF-16 sequence has a WTF-8 form.
std::string utf16ToUtf8(std::u16string_view text);

// utf8ToUtf16 for a text the system reads up to its first NUL (a path, a
// name): a NUL inside the text would silently cut it short, so it is refused.
Result<std::u16string> utf8ToUtf16NoNul(std::string_view text);

}  // namespace orlix::platform
