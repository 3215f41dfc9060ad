// orlix-lab move DIR PARTITION-GUID left|right BYTES [--chunk BYTES]: moves a
// partition of a lab the way a plan step does, with a progress bar on stderr,
// each checkpoint on stdout and the result as JSON at the end.
#include <cstdio>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/engine/v1/move_partition_request.h"
#include "internal/platform/lab/lab.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

namespace {

// Bytes as a plain number or with a binary unit: "1048576", "64KiB", "16MiB", "2GiB".
std::optional<uint64_t> parseBytes(std::string_view text) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checked before multiplying: up to this limit, ten times the value plus a final digit of
        // 9 still fits in 64 bits.
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Text without a leading digit, such as "", "KiB" or "-5", is no number.
    if (i == 0) return std::nullopt;
    const std::string_view unit = text.substr(i);
    uint64_t scale = 1;
    if (unit.empty())
        scale = 1;
    else if (unit == "KiB" || unit == "K")
        scale = 1ull << 10;
    else if (unit == "MiB" || unit == "M")
        scale = 1ull << 20;
    else if (unit == "GiB" || unit == "G")
        scale = 1ull << 30;
    else
        return std::nullopt;
    // Dividing first avoids an overflowing product. "64KiB" gives 64 * 1024 = 65536, while a count
    // too large for its unit is refused rather than wrapped.
    if (value > UINT64_MAX / scale) return std::nullopt;
    return value * scale;
}

// Redraws one terminal line in place. shown_ is true while that line is still open, so other
// output knows whether it needs a newline first.
class ProgressBar {
public:
    void draw(uint64_t percent) {
        constexpr int width = 40;
        // At 50 percent this fills 20 of 40 cells. The percent must not exceed 100, because width
        // - filled is used as a string length below.
        const int filled = static_cast<int>(percent * width / 100);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), static_cast<int>(percent));
        std::fflush(stderr);
        // At 100 the bar ends its own line, so a later breakLine() adds no blank one.
        shown_ = percent < 100;
        if (!shown_) std::fputc('\n', stderr);
    }
    // Ends the bar's line before other output goes to the terminal.
    void breakLine() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    bool shown_ = false;
};

// Prints one line per checkpoint. Fields that are zero or empty are left out, except for a
// finished chunk, whose numbers are printed even when zero.
void printCheckpoint(const engine::MovePartitionCheckpoint& cp) {
    std::string line = "checkpoint " + cp.Name;
    if (cp.Name == "chunk_completed")
        line += format(" source=%d target=%d bytes=%d copied=%d/%d percent=%d", cp.SourceOffset, cp.TargetOffset,
                       cp.Bytes, cp.CopiedBytes, cp.TotalBytes, cp.Percent);
    else if (cp.TotalBytes != 0)
        line += format(" total=%d", cp.TotalBytes);
    if (cp.FinalOffset != 0) line += format(" finalOffset=%d", cp.FinalOffset);
    if (!cp.Direction.empty()) line += " direction=" + cp.Direction.text();
    if (!cp.Message.empty()) line += " message=" + quote(cp.Message);
    std::printf("%s\n", line.c_str());
    // Flushed at once because stdout may be buffered in blocks when it is piped, which would hold
    // checkpoints back behind the bar on stderr.
    std::fflush(stdout);
}

}  // namespace

int runMove(Args args) {
    // Zero is passed on when no --chunk is given; an empty optional means its value could not be
    // parsed.
    std::optional<uint64_t> chunk = 0;
    std::vector<std::string_view> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        // A trailing --chunk without a value lands among the positional arguments, where it gives
        // a wrong count or fails to parse as the distance, so usage is shown either way.
        if (args[i] == "--chunk" && i + 1 < args.size())
            chunk = parseBytes(args[++i]);
        else
            positional.push_back(args[i]);
    }
    if (positional.size() != 4 || !chunk) return usage("move");
    const std::optional<uint64_t> distance = parseBytes(positional[3]);
    if (!distance) return usage("move");

    const std::string dir(positional[0]);
    auto machine = lab::LabMachine::open(dir);
    if (!machine) {
        std::fprintf(stderr, "orlix-lab move: %s\n", machine.error().text().c_str());
        return 1;
    }
    // Must come before the request is built and last through the move, since both work on the
    // bound lab machine.
    platform::ScopedPlatform bind(**machine);

    auto request = engine::movePartitionRequestForLivePartition(positional[1], positional[2], *distance);
    if (!request) {
        std::fprintf(stderr, "orlix-lab move: %s\n", request.error().text().c_str());
        return 1;
    }
    ProgressBar bar;
    request->ChunkSizeBytes = *chunk;
    request->Progress = [&](uint64_t percent) { bar.draw(percent); };
    request->Checkpoint = [&](const engine::MovePartitionCheckpoint& cp) -> Status {
        bar.breakLine();
        printCheckpoint(cp);
        // Printing cannot fail the checkpoint, so this hook does not stop a move.
        return ok();
    };
    request->CheckpointWarning = [&](const engine::MovePartitionCheckpoint& cp, const Error& e) {
        bar.breakLine();
        std::fprintf(stderr, "warning: checkpoint %s: %s\n", cp.Name.c_str(), e.text().c_str());
    };

    auto result = engine::MovePartition(*request);
    // A move that fails halfway leaves the bar's line open; this closes it before the error or the
    // JSON is printed.
    bar.breakLine();
    if (!result) {
        std::fprintf(stderr, "orlix-lab move: %s\n", result.error().text().c_str());
        return 1;
    }
    JsonWriter w(JsonStyle::Indented);
    result->writeJson(w);
    std::printf("%s\n", w.str().c_str());
    return 0;
}

}  // namespace orlix::labtool
