/*
 * Keeps one process-wide pointer that platform() dereferences; each scoped binding saves the
 * pointer it replaces, so nested scopes must end in reverse order.
 */
#include "internal/platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace orlix::platform {

namespace {
Platform* bound = nullptr;
}

Platform& platform() {
    if (bound == nullptr) {
        std::fputs("orlix: no platform bound\n", stderr);
        std::abort();
    }
    return *bound;
}

void bindPlatform(Platform* p) { bound = p; }

ScopedPlatform::ScopedPlatform(Platform& p) : previous_(bound) { bound = &p; }
ScopedPlatform::~ScopedPlatform() { bound = previous_; }

}  // namespace orlix::platform
