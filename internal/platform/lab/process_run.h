// Runs a host tool (mkfs.vfat, mcopy, mkntfs, ntfsresize, ...) with an
// argument list, no shell in between, so names from a recipe cannot change
// what runs. Standard input is /dev/null, so a tool that asks a question
// reads "no". The MinGW build reports it as not supported.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orlix::lab {

struct HostToolRun {
    int exitCode = 0;    // 127 when it could not start; 128 + signal when killed
    std::string output;  // standard output
    std::string errors;  // standard error (its last 16 KiB or more)
};
// Runs `argv[0]` found on PATH and waits, whatever its exit code; fails only
// when it cannot be run at all.
Result<HostToolRun> runHostToolAnyExit(const std::vector<std::string>& argv);
// The error runHostTool gives for a run that did not exit with 0.
Error toolFailure(const std::vector<std::string>& argv, const HostToolRun& run);

// Runs `argv[0]` found on PATH and waits. Fails when it cannot start or
// exits non-zero; the error holds its captured standard error.
Status runHostTool(const std::vector<std::string>& argv);

// The same, giving the tool's standard output when it exits with 0 (its
// standard error goes into the error otherwise).
Result<std::string> runHostToolOutput(const std::vector<std::string>& argv);

}  // namespace orlix::lab
