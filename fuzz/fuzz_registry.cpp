/*
 * Holds the one target list, built on first call for static registrations.
 */
#include "fuzz/fuzz_target.h"

namespace orlix::fuzz {

std::vector<Target>& targets() {
    static std::vector<Target> all;
    return all;
}

}  // namespace orlix::fuzz
