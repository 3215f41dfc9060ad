// One fuzz target: a function of arbitrary bytes that must neither crash nor
// trip a sanitizer, whatever the bytes. Each target file defines one with
// ORLIX_FUZZ_TARGET(name); the fuzzer build makes one libFuzzer program per
// target, and the test suite replays the seed corpus and every saved crash
// through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orlix::fuzz {

using TargetFn = void (*)(std::span<const std::byte> data);

struct Target {
    std::string_view name;
    TargetFn run;
};

// Every target linked into the program, in registration order.
std::vector<Target>& targets();

struct Registration {
    Registration(std::string_view name, TargetFn fn) { targets().push_back({name, fn}); }
};

inline std::string_view asText(std::span<const std::byte> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace orlix::fuzz

#define ORLIX_FUZZ_TARGET(name)                                                           \
    void orlixFuzz_##name(std::span<const std::byte> data);                               \
    static ::orlix::fuzz::Registration orlixFuzzRegistration_##name(#name, orlixFuzz_##name); \
    void orlixFuzz_##name(std::span<const std::byte> data)
