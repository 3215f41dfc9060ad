#include "internal/platform/lab/lab_context.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/power_loss.h"
#include "internal/platform/lab/storage_view.h"

namespace orlix::lab {

LabContext::LabContext(std::string dir, LabOptions options)
    : dir_(std::move(dir)),
      options_(std::move(options)),
      attributes_(dir_),
      events_(dir_),
      power_(std::make_unique<PowerLoss>(events_)),
      labFile_((std::filesystem::path(dir_) / kLabFile).string()) {
    // Faults are armed from the file as it stands now; a lab.json that fails to load leaves power
    // loss unarmed and does not stop construction.
    if (auto config = loadLabConfig(dir_)) power_->arm(*config);
}

// Defined here, where power_loss.h is included, because deleting the owned PowerLoss needs its
// complete type.
LabContext::~LabContext() = default;

namespace {

namespace fs = std::filesystem;

// A file time within this of the last read may hide a later change of the
// same size: file clocks tick coarsely (a few milliseconds).
constexpr int64_t kClockTickNs = 50'000'000;

// Whether what was read of a file stamped `stamp`, in a read that began at
// `checkedAtNs`, can be trusted while the stamp stays: not when the file's
// time lies within a tick of the read, where a later change may keep it.
bool settled(const std::optional<HostStamp>& stamp, int64_t checkedAtNs) {
    // With a file stamped at 1000 ms, a read begun at 1030 ms is not settled (1050 < 1030 fails),
    // while one begun at 1060 ms is.
    return stamp && stamp->timeNs + kClockTickNs < checkedAtNs;
}

}  // namespace

Result<LabConfig> LabContext::config() const {
    ConfigSnapshot snapshot = TRY(configSnapshot());
    return *snapshot.config;
}

// The stamp and the clock are both taken before the read, so a change during it makes the next
// call read again. A failed read or parse returns before any cached member is assigned.
Result<LabContext::ConfigSnapshot> LabContext::configSnapshot() const {
    const std::optional<HostStamp> stamp = hostStamp(labFile_);
    std::lock_guard lock(cacheMu_);
    if (cached_ && stamp && stamp == cachedStamp_ && settled(stamp, checkedAtNs_))
        return ConfigSnapshot{cached_, configGeneration_, cachedImages_};
    const int64_t checkedAt = hostFileClockNowNs();
    std::string text = TRY(readHostFile(labFile_));
    // Identical text keeps the generation, so a file that was merely touched does not make disks()
    // rebuild its views.
    if (!cached_ || text != cachedText_) {
        cached_ = std::make_shared<const LabConfig>(TRY(readLabConfig(text)));
        cachedText_ = std::move(text);
        ++configGeneration_;
        std::vector<std::string> images;
        for (const DiskConfig& d : cached_->disks) images.push_back(imagePathOf(dir_, d));
        cachedImages_ = std::make_shared<const std::vector<std::string>>(std::move(images));
    }
    cachedStamp_ = stamp;
    checkedAtNs_ = stamp ? checkedAt : 0;
    return ConfigSnapshot{cached_, configGeneration_, cachedImages_};
}

Result<LabContext::DiskViews> LabContext::disks() const { return disks(TRY(configSnapshot())); }

// Two checks come before a full read: settled, equal stamps with no new image writes, then a
// comparison of each image with its recorded source. Callers share an immutable list, which stays
// valid for them after a later call replaces it.
Result<LabContext::DiskViews> LabContext::disks(const ConfigSnapshot& snapshot) const {
    // Taken before anything is read: a change after this point is seen next time.
    const uint64_t writes = imageWrites_.load();
    const int64_t checkedAt = hostFileClockNowNs();
    const LabConfig& config = *snapshot.config;
    std::vector<std::optional<HostStamp>> stamps;
    stamps.reserve(config.disks.size());
    const std::vector<std::string>& images = *snapshot.images;
    for (const std::string& image : images) stamps.push_back(hostStamp(image));
    std::lock_guard lock(disksMu_);
    const bool unchanged = std::all_of(stamps.begin(), stamps.end(),
                                       [&](const auto& s) { return settled(s, disksCheckedAtNs_); });
    const bool sameConfig = disks_ && snapshot.generation == disksConfigGeneration_;
    if (sameConfig && unchanged && writes == disksImageWrites_ && stamps == diskStamps_) return disks_;
    bool same = sameConfig && diskSources_.size() == config.disks.size();
    for (size_t i = 0; same && i < config.disks.size(); ++i) {
        // An image that cannot be looked at is read again, for the error.
        const Result<bool> kept = sourceUnchanged(images[i], diskSources_[i]);
        same = kept && *kept;
    }
    if (same) {
        diskStamps_ = std::move(stamps);
        disksImageWrites_ = writes;
        disksCheckedAtNs_ = checkedAt;
        return disks_;
    }
    std::vector<ViewSource> sources;
    // A failed read returns here with the previous views and their stamps still in place.
    auto read = std::make_shared<const std::vector<DiskView>>(TRY(readAllDisks(dir_, config, &sources)));
    diskSources_ = std::move(sources);
    disks_ = read;
    diskStamps_ = std::move(stamps);
    disksConfigGeneration_ = snapshot.generation;
    disksImageWrites_ = writes;
    disksCheckedAtNs_ = checkedAt;
    return read;
}

// Replaces any earlier entry for the same disk number; zero queries just removes it.
void LabContext::answerStaleLayout(const DiskView& before, uint64_t queries) {
    std::lock_guard lock(staleMu_);
    std::erase_if(stale_, [&](const StaleLayout& s) { return s.view->number == before.number; });
    if (queries > 0) stale_.push_back({std::make_shared<const DiskView>(before), queries});
}

// Each call uses up one query of every entry: one added with 2 is returned by two calls and erased
// at the end of the second.
std::vector<DiskView> LabContext::takeStaleLayouts() const {
    std::lock_guard lock(staleMu_);
    std::vector<DiskView> out;
    for (StaleLayout& s : stale_) {
        out.push_back(*s.view);
        --s.queries;
    }
    std::erase_if(stale_, [](const StaleLayout& s) { return s.queries == 0; });
    return out;
}

void LabContext::event(std::string_view name, std::initializer_list<EventField> fields) { events_.event(name, fields); }

void LabContext::event(std::string_view name, std::span<const EventField> fields) { events_.event(name, fields); }

void LabContext::powerOff(std::string_view what) {
    event("power", {{"what", std::string(what)}});
    if (options_.powerOff) {
        options_.powerOff(what);
        return;
    }
    std::fflush(nullptr);
    std::exit(0);
}

// The mutex is held from read to save, so concurrent updates through this method cannot overwrite
// each other's edits. When `edit` returns false, nothing is written.
Status LabContext::updateConfig(const std::function<bool(LabConfig&)>& edit) {
    std::lock_guard lock(configMu_);
    LabConfig config = TRY(this->config());
    if (!edit(config)) return ok();
    return saveLabConfig(config, dir_);
}

// The returned number includes this write.
uint64_t LabContext::countWrite(uint32_t disk) {
    std::lock_guard lock(mu_);
    return ++writes_[disk];
}

uint64_t LabContext::countFaultMatch(size_t index, const FaultConfig& f) {
    auto n = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
    const std::string key = std::to_string(index) + "/" + f.kind + "/" + n(f.disk) + "/" + n(f.offset) + "/" +
                            n(f.length) + "/" + n(f.times) + "/" + n(f.afterWrites) + "/" + f.message;
    std::lock_guard lock(mu_);
    return ++faultMatches_[key];
}

bool LabContext::isLocked(const std::string& volumeGuid) const {
    std::lock_guard lock(mu_);
    return locks_.count(volumeGuid) != 0;
}

bool LabContext::tryLock(const std::string& volumeGuid) {
    std::lock_guard lock(mu_);
    if (locks_.count(volumeGuid)) return false;
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(dir()) / "locks";
    std::filesystem::create_directories(folder, ignored);
    Result<HostLock> held = HostLock::acquire((folder / (volumeGuid + ".lock")).string());
    if (!held) return false;
    locks_.emplace(volumeGuid, std::move(*held));
    return true;
}

void LabContext::unlock(const std::string& volumeGuid) {
    std::lock_guard lock(mu_);
    locks_.erase(volumeGuid);
}

Error faultError(const FaultConfig& f, std::string_view fallback) {
    return Error::make(f.message.empty() ? std::string(fallback) : f.message);
}

}  // namespace orlix::lab
