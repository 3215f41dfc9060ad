// What every part of a lab machine shares: the folder, the event log, the
// attribute store, and the little state a real machine keeps in its kernel
// (held volume locks, write counters for fault injection).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/attribute_store.h"
#include "internal/platform/lab/event_log.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/host_lock.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/lab/lab_config.h"

namespace orlix::lab {

class PowerLoss;
struct DiskView;
struct ViewSource;

class LabContext {
public:
    // Arms the power-loss model when lab.json holds a powerLoss fault now.
    LabContext(std::string dir, LabOptions options);
    ~LabContext();
    LabContext(const LabContext&) = delete;
    LabContext& operator=(const LabContext&) = delete;

    const std::string& dir() const { return dir_; }
    const LabOptions& options() const { return options_; }
    // lab.json as it is now. Read again only when its time or size changed
    // (or it changed so recently that a change within the same tick of the
    // host's file clock could hide), parsed again only when its text did.
    Result<LabConfig> config() const;
    // The same, shared instead of copied, with the count of texts parsed so
    // far, which tells two reads of different texts apart.
    struct ConfigSnapshot {
        std::shared_ptr<const LabConfig> config;
        uint64_t generation = 0;
        // The host path of each disk's image, in the config's order.
        std::shared_ptr<const std::vector<std::string>> images;
    };
    Result<ConfigSnapshot> configSnapshot() const;

    // Every disk as the storage stack derives it from the images and
    // lab.json (storage_view.h). Kept until lab.json changes, this machine
    // writes into an image (imagesChanged) or an image's time or size moves,
    // by the same rule as config(); then kept still when the images hold the
    // same bytes where the views were read from (the GPT copies), so writes
    // of data elsewhere cost a look, not a new view.
    using DiskViews = std::shared_ptr<const std::vector<DiskView>>;
    Result<DiskViews> disks() const;
    // The same for lab.json as `config` (a snapshot just taken), so that one
    // call looks at lab.json once.
    Result<DiskViews> disks(const ConfigSnapshot& config) const;
    // Every write of this machine into a disk image calls this.
    void imagesChanged() { imageWrites_.fetch_add(1); }
    // The machine's one way of writing lab.json (to record RAW volumes):
    // `edit` changes the config as read now and says whether it changed
    // anything; only then is the file written. Edits of one machine take
    // turns.
    Status updateConfig(const std::function<bool(LabConfig&)>& edit);
    // Appends to the event log (EventLog::event).
    void event(std::string_view name, std::initializer_list<EventField> fields);
    void event(std::string_view name, std::span<const EventField> fields);
    // Ends the simulated machine after a power request succeeded.
    void powerOff(std::string_view what);

    // The store is guarded by its own lock.
    AttributeStore& attributes() { return attributes_; }
    // The power-loss model (power_loss.h), guarded by its own lock.
    PowerLoss& power() { return *power_; }

    // Counts a write on `disk` and gives the count including it.
    uint64_t countWrite(uint32_t disk);
    // Counts a call that `f`, the index-th fault of lab.json, matches and
    // gives the count including it. A fault whose place or fields change
    // counts afresh.
    uint64_t countFaultMatch(size_t index, const FaultConfig& f);
    // Exclusive volume locks held by this machine, by volume GUID; another
    // process on the same lab holding one makes tryLock fail.
    bool tryLock(const std::string& volumeGuid);
    void unlock(const std::string& volumeGuid);
    bool isLocked(const std::string& volumeGuid) const;

    // The staleLayout fault: the provider keeps answering a disk's layout as
    // it was before the disk was written, for `queries` queries.
    void answerStaleLayout(const DiskView& before, uint64_t queries);
    // For one provider query: the layouts to answer instead of the images
    // (empty when none), one query of each used up.
    std::vector<DiskView> takeStaleLayouts() const;

private:
    std::string dir_;
    LabOptions options_;
    AttributeStore attributes_;
    EventLog events_;
    std::unique_ptr<PowerLoss> power_;
    std::map<uint32_t, uint64_t> writes_;
    std::map<std::string, uint64_t> faultMatches_;
    // Each held through a lock file in the lab folder, so that a volume
    // is locked for every process on the lab, as Windows locks it for the
    // whole machine.
    std::map<std::string, HostLock> locks_;
    struct StaleLayout {
        std::shared_ptr<const DiskView> view;
        uint64_t queries = 0;
    };
    mutable std::mutex staleMu_;
    mutable std::vector<StaleLayout> stale_;
    std::mutex configMu_;
    mutable std::mutex cacheMu_;
    mutable std::string cachedText_;
    std::string labFile_;  // lab.json's host path
    mutable std::shared_ptr<const LabConfig> cached_;
    mutable std::shared_ptr<const std::vector<std::string>> cachedImages_;
    mutable std::optional<HostStamp> cachedStamp_;
    mutable int64_t checkedAtNs_ = 0;
    mutable uint64_t configGeneration_ = 0;  // counts the texts parsed

    mutable std::mutex disksMu_;
    mutable DiskViews disks_;
    mutable std::vector<std::optional<HostStamp>> diskStamps_;
    mutable std::vector<ViewSource> diskSources_;
    mutable uint64_t disksConfigGeneration_ = 0;
    mutable uint64_t disksImageWrites_ = 0;
    mutable int64_t disksCheckedAtNs_ = 0;
    std::atomic<uint64_t> imageWrites_{0};

    // Workers (the task, the report sender, power requests) share a machine.
    mutable std::mutex mu_;
};

// The first fault of `kind` for which `matches` holds.
template <class Pred>
const FaultConfig* findFault(const LabConfig& config, std::string_view kind, Pred matches) {
    for (const FaultConfig& f : config.faults)
        if (f.kind == kind && matches(f)) return &f;
    return nullptr;
}

// The same for a fault that clears: one with `times` K strikes at the first
// K calls of this machine that it matches and lets later ones pass, which
// go on to the next fault of `kind`.
template <class Pred>
const FaultConfig* findStrikingFault(LabContext& ctx, const LabConfig& config, std::string_view kind, Pred matches) {
    for (size_t i = 0; i < config.faults.size(); ++i) {
        const FaultConfig& f = config.faults[i];
        if (f.kind != kind || !matches(f)) continue;
        if (!f.times || ctx.countFaultMatch(i, f) <= *f.times) return &f;
    }
    return nullptr;
}

// The fault's own message, or `fallback`.
Error faultError(const FaultConfig& f, std::string_view fallback);

}  // namespace orlix::lab
