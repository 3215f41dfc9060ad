// The lab's power-loss model (the powerLoss fault of lab.json): every write
// the machine makes to a disk image or to a file on a lab volume is counted,
// and what it replaced is kept until a flush makes it durable. When the
// counted write number `atWrite` happens, power fails: the writes not yet
// durable are undone on the host files (all of them, or a random subset when
// the disk cache is taken to reorder), the host files are synced, and the
// process ends at once with kPowerLossExitCode, as the real machine would
// stop mid-instruction.
//
// Durability rules (docs/lab.md, "Power loss"):
// - Disk writes become durable when any handle on the same image syncs.
// - File data writes become durable when the file is flushed or its volume
//   is flushed. File creation (which truncates), rename and removal are
//   durable at once; a rename carries the source's pending writes to the new
//   name, and a replaced or removed file's pending writes are forgotten with
//   it.
// - Files on the RAM drive, host paths and the lab's own bookkeeping are
//   neither counted nor dropped.
//
// Pre-images are kept in memory: fine for lab images, which are small.
// Nothing is tracked unless lab.json holds a powerLoss fault, seen when the
// machine opens or at a disk write or file creation; once armed the machine
// stays armed with those settings. All members may be called from any worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/lab_context.h"

namespace orlix::lab {

// The exit code of a process whose simulated power failed.
inline constexpr int kPowerLossExitCode = 86;

enum class PowerLossMode { DropUnflushed, DropRandom };

struct PowerLossSettings {
    uint64_t atWrite = 0;
    PowerLossMode mode = PowerLossMode::DropUnflushed;
    uint64_t seed = 1;
};

// The settings of the first powerLoss fault of `config`, if there is one.
std::optional<PowerLossSettings> powerLossOf(const LabConfig& config);

// One write that is not durable yet.
struct PendingWrite {
    enum class Target { Disk, File };
    Target target = Target::Disk;
    uint32_t disk = 0;
    std::string host;        // the image or file on the host
    std::string volumeGuid;  // files: the volume the file lies on
    uint64_t ticket = 0;     // files: the open file (openFile) that writes
    uint64_t offset = 0;
    // What the range held before the write: the bytes below the old end,
    // and for files the old size (a disk image never changes size).
    std::vector<std::byte> before;
    uint64_t oldSize = 0;
    std::vector<std::byte> after;
    uint64_t n = 0;  // its number among the counted writes
};

class PowerLoss {
public:
    explicit PowerLoss(LabContext& ctx) : ctx_(ctx) {}
    PowerLoss(const PowerLoss&) = delete;
    PowerLoss& operator=(const PowerLoss&) = delete;

    // Arms the model when `config` holds a powerLoss fault and it is not
    // armed yet.
    void arm(const LabConfig& config);
    bool armed() const { return armed_.load(std::memory_order_acquire); }

    // A data write. `perform` fills w.before (and w.oldSize for files) from
    // the target and then writes w.after at w.offset; it runs with the model
    // held, so no other tracked write lands in between. A file write names
    // its file by w.ticket; the host path is filled in here. Only a write
    // that succeeds is counted; when it is number atWrite, power fails and
    // this never returns. `fields` describe it in the power.write event.
    Status write(PendingWrite w, const std::function<Status(PendingWrite&)>& perform, std::vector<EventField> fields);

    // A file on a volume opened for writing (0 when not armed): its writes
    // are recorded under the file's current host path, which follows
    // renames; once the file is removed or replaced its writes are counted
    // but there is nothing left to drop.
    uint64_t openFile(const std::string& host, const std::string& volumeGuid);
    void closeFile(uint64_t ticket);

    // Metadata changes, made already and durable at once; each is counted.
    void created(const std::string& host, std::string_view path);
    void renamed(const std::string& fromHost, const std::string& toHost, const std::string& toVolumeGuid,
                 std::string_view from, std::string_view to);
    void removed(const std::string& host, std::string_view path);

    // Flushes that succeeded.
    void diskSynced(uint32_t disk);
    void fileFlushed(uint64_t ticket);
    void volumeFlushed(const std::string& volumeGuid);

private:
    // With mu_ held: numbers one write that is done, logs it, and fails
    // power when it is number atWrite.
    void count(std::vector<EventField> fields);
    // With mu_ held: forgets pending file writes at or below `host`.
    void forget(const std::string& host);
    // With mu_ held: drops what is not durable, syncs and ends the process.
    [[noreturn]] void lose(uint64_t n);

    LabContext& ctx_;
    std::atomic<bool> armed_{false};
    PowerLossSettings settings_;
    uint64_t counted_ = 0;
    std::vector<PendingWrite> pending_;
    struct OpenFile {
        std::string host;
        std::string volumeGuid;
    };
    std::map<uint64_t, OpenFile> files_;
    uint64_t nextTicket_ = 1;
    mutable std::mutex mu_;
};

}  // namespace orlix::lab
