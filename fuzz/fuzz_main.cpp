// libFuzzer's entry for a program built from one target file: the single
// registered target gets every input.
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& all = orlix::fuzz::targets();
    if (!all.empty()) all.front().run({reinterpret_cast<const std::byte*>(data), size});
    return 0;
}
