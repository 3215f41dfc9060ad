// The lab's power-loss model (the powerLoss fault of lab.json): every write
// the machine makes to a disk image or to a file on a lab volume is counted,
// and what it replaced is kept until a flush makes it durable. When the
// counted write number `atWrite` happens, power fails: the changes not yet
// durable are undone on the host files (power_replay.h decides which, if
// any, survive whole or in part), the host files are synced, and the
// process ends at once with kPowerLossExitCode, as the real machine would
// stop mid-instruction.
//
// Durability rules (docs/lab.md, "Power loss"), the worst a file system may
// do:
// - Disk writes become durable when any handle on the same image syncs.
// - File data writes become durable when the file is flushed or its volume
//   is flushed.
// - Creating (which may truncate), renaming and removing a file become
//   durable only when the volume is flushed; a file flush does not make its
//   name durable. Until then each is undone at a loss, newest first, with
//   what it replaced. A rename between volumes is a copy and a delete: the
//   copy is the target volume's change, the delete the source volume's.
// - Files on the RAM drive, host paths, directory creation and the lab's
//   own bookkeeping are neither counted nor dropped.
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
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/event_log.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/power_replay.h"

namespace orlix::lab {

// The exit code of a process whose simulated power failed.
inline constexpr int kPowerLossExitCode = 86;

struct PowerLossSettings {
    uint64_t atWrite = 0;
    PowerLossMode mode = PowerLossMode::DropUnflushed;
    uint64_t seed = 1;
};

// The settings of the first powerLoss fault of `config`, if there is one.
std::optional<PowerLossSettings> powerLossOf(const LabConfig& config);

// One data write as its writer describes it.
struct PendingWrite {
    enum class Target { Disk, File };
    Target target = Target::Disk;
    uint32_t disk = 0;
    uint32_t sectorSize = 512;  // disks: the logical sector size
    std::string host;           // the image, or (filled in here) the file
    std::string volumeGuid;     // files: filled in here
    uint64_t ticket = 0;        // files: the open file (openFile) that writes
    uint64_t offset = 0;
    // What the range held before the write: the bytes below the old end,
    // and for files the old size (a disk image never changes size).
    std::vector<std::byte> before;
    uint64_t oldSize = 0;
    std::vector<std::byte> after;
};

// A file on the host and the Windows path it was named by.
struct LabFileName {
    std::string host;
    std::string volumeGuid;  // "" off the lab's volumes (RAM drive, host paths)
    std::string_view path;
};

class PowerLoss {
public:
    explicit PowerLoss(EventLog& events) : events_(events) {}
    PowerLoss(const PowerLoss&) = delete;
    PowerLoss& operator=(const PowerLoss&) = delete;

    // Arms the model when `config` holds a powerLoss fault and it is not
    // armed yet.
    void arm(const LabConfig& config);
    bool armed() const { return armed_.load(std::memory_order_acquire); }

    // A data write of `data`, kept here as w.after. `perform` fills
    // w.before (and w.oldSize for files) from the target and then writes
    // `data` at w.offset; it runs with the model held, so no other tracked
    // write lands in between. A file write names its file by w.ticket; the
    // host path is filled in here. Only a write that succeeds is counted;
    // when it is number atWrite, power fails and this never returns.
    // `fields` describe it in the power.write event.
    Status write(PendingWrite w, std::span<const std::byte> data, const std::function<Status(PendingWrite&)>& perform,
                 std::vector<EventField> fields);

    // A file on a volume opened for writing (0 when not armed): its writes
    // are recorded under the file's current host path, which follows
    // renames; once the file is removed or replaced its writes are counted
    // but there is nothing left to drop.
    uint64_t openFile(const std::string& host, const std::string& volumeGuid);
    void closeFile(uint64_t ticket);

    // Metadata changes where a lab volume is involved. `perform` makes the
    // change on the host, with the model held and after what the change
    // replaces has been kept; the change is counted once it succeeded.
    // Without the fault only `perform` runs.
    Status create(const LabFileName& file, const std::function<Status()>& perform);
    Status rename(const LabFileName& from, const LabFileName& to, const std::function<Status()>& perform);
    Status remove(const LabFileName& file, const std::function<Status()>& perform);

    // Flushes that succeeded.
    void diskSynced(uint32_t disk);
    void fileFlushed(uint64_t ticket);
    void volumeFlushed(const std::string& volumeGuid);

private:
    // With mu_ held: numbers one change that is done, logs it, and fails
    // power when it is number atWrite.
    void count(std::vector<EventField> fields);
    // With mu_ held: the pending data writes and open files at or below
    // `host` lose their name.
    void unname(const std::string& host);
    // With mu_ held: undoes what is not durable, syncs and ends the process.
    [[noreturn]] void lose(uint64_t n);
    // With mu_ held: drops the pending changes a flush made durable,
    // keeping their buffers for the next writes.
    void forget(const std::function<bool(const Change&)>& durable);
    // With mu_ held: an empty buffer with room for `size` bytes, one a
    // forgotten change left when there is one. A copy runs between flushes
    // chunk after chunk, and fresh memory for each costs the host more than
    // the copy.
    std::vector<std::byte> buffer(size_t size);

    EventLog& events_;
    std::atomic<bool> armed_{false};
    PowerLossSettings settings_;
    uint64_t counted_ = 0;
    std::vector<Change> pending_;
    std::vector<std::vector<std::byte>> spare_;
    struct OpenFile {
        std::string host;
        std::string volumeGuid;
    };
    std::map<uint64_t, OpenFile> files_;
    uint64_t nextTicket_ = 1;
    mutable std::mutex mu_;
};

}  // namespace orlix::lab
