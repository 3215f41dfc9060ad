// Cryptographic random bytes from the system (libcrypto on Linux, CNG on
// Windows), for identifiers that must not repeat across runs.
#pragma once

#include <cstddef>
#include <string>

#include "internal/base/error.h"

namespace orlix {

Status fillRandom(void* data, size_t size);

// `size` random bytes as 2 × size lower-case hex digits.
Result<std::string> randomHex(size_t size);

}  // namespace orlix
