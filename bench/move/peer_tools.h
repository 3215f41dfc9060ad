// The tools a move is measured against, run on the lab's image as a user
// would run them: `sfdisk --move-data` moving partition 1, and dd copying its
// bytes with conv=fsync (the table then moved by sfdisk without timing). Each
// timed run also gives the tool's peak resident memory, taken by
// /usr/bin/time: a child's own maxrss would start from the bench's, which the
// fork copies.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/move/bench_image.h"
#include "internal/base/error.h"
#include "internal/base/format.h"

namespace orlix::bench {

// Timed runs of one contender.
struct Runs {
    std::vector<double> seconds;
    double median() const {
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double low() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
    double high() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

// A shell command; its exit status, printed with the command when it is not 0.
inline int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    return status;
}

// What a shell command printed on standard output, or an error naming it
// when it could not run or did not exit 0.
inline Result<std::string> commandOutput(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return fail(errorf("cannot run %q", command));
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) return fail(errorf("%q exited with status %d", command, status));
    return out;
}

// One timed tool run: wall seconds measured here, peak memory in KiB.
struct ToolRun {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs `tool` under /usr/bin/time, fed `input` on standard input when it is
// not empty, with standard output discarded and standard error shown only
// when it fails. `scratch` is a folder for the memory figure and the errors.
inline Result<ToolRun> timeTool(const std::string& scratch, const std::string& tool, const std::string& input = {}) {
    const std::string peakFile = scratch + "/tool.peak", errorFile = scratch + "/tool.err";
    std::string command = format("/usr/bin/time -f %%M -o %s %s >/dev/null 2>%s", peakFile, tool, errorFile);
    if (!input.empty()) command = format("printf '%%s\\n' '%s' | %s", input, command);
    const double start = now();
    if (runCommand(command) != 0) {
        std::string said;
        if (std::FILE* f = std::fopen(errorFile.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f)) said += line;
            std::fclose(f);
        }
        return fail(errorf("%q failed: %s", tool, said));
    }
    ToolRun run{now() - start, 0};
    if (std::FILE* f = std::fopen(peakFile.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &run.peakKiB) != 1) run.peakKiB = 0;
        std::fclose(f);
    }
    return run;
}

enum class MoveSide { Left, Right };

inline const char* sideName(MoveSide side) { return side == MoveSide::Left ? "left" : "right"; }

// sfdisk's relative start for partition 1: "-64M," or "+64M,".
inline std::string sfdiskShift(MoveSide side, uint64_t distance) {
    return format("%s%dM,", side == MoveSide::Left ? "-" : "+", distance / MiB);
}

inline std::string sfdiskOnImage(const std::string& image) {
    return "sfdisk -q --no-reread --no-tell-kernel -N 1 " + image;
}

// `sfdisk --move-data` moving partition 1 of the image by `distance` (whole MiB).
inline Result<ToolRun> sfdiskMove(const std::string& scratch, const std::string& image, MoveSide side,
                                  uint64_t distance) {
    return timeTool(scratch, sfdiskOnImage(image) + " --move-data=" + scratch + "/sfdisk.move",
                    sfdiskShift(side, distance));
}

// Moves partition 1's table entry only, untimed: after a copy by another tool.
inline Status sfdiskMoveTable(const std::string& image, MoveSide side, uint64_t distance) {
    const std::string command =
        format("printf '%%s\\n' '%s' | %s >/dev/null", sfdiskShift(side, distance), sfdiskOnImage(image));
    if (runCommand(command) != 0) return fail(errorf("moving the table entry failed: %q", command));
    return ok();
}

// dd copying `size` bytes of the image from `from` to `to` in 16 MiB blocks,
// forwards, as a user would type it; `sync` adds conv=fsync. A right move
// shorter than the range garbles the copy (dd reads bytes it already
// overwrote).
enum class DdSync { None, Fsync };
inline std::string ddCommand(const std::string& image, uint64_t from, uint64_t to, uint64_t size, DdSync sync) {
    return format(
        "dd if=%s of=%s bs=16M iflag=skip_bytes,count_bytes oflag=seek_bytes skip=%d seek=%d count=%d "
        "conv=notrunc%s status=none",
        image, image, from, to, size, sync == DdSync::Fsync ? ",fsync" : "");
}

// The timed dd conv=fsync.
inline Result<ToolRun> ddCopy(const std::string& scratch, const std::string& image, uint64_t from, uint64_t to,
                              uint64_t size) {
    return timeTool(scratch, ddCommand(image, from, to, size, DdSync::Fsync));
}

}  // namespace orlix::bench
