// Runs a host tool (mkfs.vfat, mcopy, mmd) with an argument list, no shell
// in between, so names from a recipe cannot change what runs. Only lab
// creation uses it; the MinGW build reports it as not supported.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orlix::lab {

// Runs `argv[0]` found on PATH and waits. Fails when it cannot start or
// exits non-zero; the error holds its captured standard error.
Status runHostTool(const std::vector<std::string>& argv);

}  // namespace orlix::lab
