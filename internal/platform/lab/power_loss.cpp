#include "internal/platform/lab/power_loss.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

namespace {

// The model could not put the host files in the state it promises; a test
// must not mistake that for a clean loss.
constexpr int kPowerLossBrokenExitCode = 87;

bool atOrBelow(const std::string& host, const std::string& root) {
    return host == root || (host.size() > root.size() && host.starts_with(root) && host[root.size()] == '/');
}

std::string numbers(const std::vector<uint64_t>& ns) {
    std::string out;
    for (uint64_t n : ns) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

}  // namespace

std::optional<PowerLossSettings> powerLossOf(const LabConfig& config) {
    for (const FaultConfig& f : config.faults) {
        if (f.kind != "powerLoss" || !f.atWrite) continue;
        PowerLossSettings s;
        s.atWrite = *f.atWrite;
        s.mode = f.mode == "dropRandom" ? PowerLossMode::DropRandom : PowerLossMode::DropUnflushed;
        s.seed = f.seed.value_or(1);
        return s;
    }
    return std::nullopt;
}

void PowerLoss::arm(const LabConfig& config) {
    if (armed()) return;
    auto settings = powerLossOf(config);
    if (!settings) return;
    std::lock_guard lock(mu_);
    if (armed()) return;
    settings_ = *settings;
    armed_.store(true, std::memory_order_release);
}

Status PowerLoss::write(PendingWrite w, const std::function<Status(PendingWrite&)>& perform,
                        std::vector<EventField> fields) {
    std::lock_guard lock(mu_);
    if (w.target == PendingWrite::Target::File) {
        auto it = files_.find(w.ticket);
        w.host = it == files_.end() ? "" : it->second.host;
        w.volumeGuid = it == files_.end() ? "" : it->second.volumeGuid;
    }
    TRY(perform(w));
    w.n = counted_ + 1;
    // A file no longer reachable by any name keeps nothing to drop.
    if (!w.host.empty()) pending_.push_back(std::move(w));
    count(std::move(fields));
    return ok();
}

uint64_t PowerLoss::openFile(const std::string& host, const std::string& volumeGuid) {
    if (!armed()) return 0;
    std::lock_guard lock(mu_);
    const uint64_t ticket = nextTicket_++;
    files_[ticket] = OpenFile{host, volumeGuid};
    return ticket;
}

void PowerLoss::closeFile(uint64_t ticket) {
    if (ticket == 0) return;
    std::lock_guard lock(mu_);
    files_.erase(ticket);
}

void PowerLoss::created(const std::string& host, std::string_view path) {
    if (!armed()) return;
    std::lock_guard lock(mu_);
    // Creation truncated the file for good; its old pending bytes went with it.
    forget(host);
    count({{"what", std::string("file")}, {"op", std::string("create")}, {"path", std::string(path)}});
}

void PowerLoss::renamed(const std::string& fromHost, const std::string& toHost, const std::string& toVolumeGuid,
                        std::string_view from, std::string_view to) {
    if (!armed()) return;
    std::lock_guard lock(mu_);
    if (fromHost != toHost) {
        forget(toHost);
        for (auto& [ticket, f] : files_)
            if (f.host == toHost) f.host.clear();
        auto move = [&](std::string& host, std::string& guid) {
            if (!atOrBelow(host, fromHost)) return;
            host = toHost + host.substr(fromHost.size());
            guid = toVolumeGuid;
        };
        for (PendingWrite& w : pending_)
            if (w.target == PendingWrite::Target::File) move(w.host, w.volumeGuid);
        for (auto& [ticket, f] : files_) move(f.host, f.volumeGuid);
        // Off the lab's volumes (the RAM drive) nothing is dropped.
        if (toVolumeGuid.empty()) forget(toHost);
    }
    count({{"what", std::string("file")},
           {"op", std::string("rename")},
           {"path", std::string(from)},
           {"to", std::string(to)}});
}

void PowerLoss::removed(const std::string& host, std::string_view path) {
    if (!armed()) return;
    std::lock_guard lock(mu_);
    forget(host);
    for (auto& [ticket, f] : files_)
        if (f.host == host) f.host.clear();
    count({{"what", std::string("file")}, {"op", std::string("remove")}, {"path", std::string(path)}});
}

void PowerLoss::diskSynced(uint32_t disk) {
    if (!armed()) return;
    std::lock_guard lock(mu_);
    std::erase_if(pending_,
                  [&](const PendingWrite& w) { return w.target == PendingWrite::Target::Disk && w.disk == disk; });
}

void PowerLoss::fileFlushed(uint64_t ticket) {
    if (ticket == 0) return;
    std::lock_guard lock(mu_);
    auto it = files_.find(ticket);
    if (it == files_.end() || it->second.host.empty()) return;
    // A flush makes the whole file durable, whichever handle wrote it.
    const std::string host = it->second.host;
    std::erase_if(pending_,
                  [&](const PendingWrite& w) { return w.target == PendingWrite::Target::File && w.host == host; });
}

void PowerLoss::volumeFlushed(const std::string& volumeGuid) {
    if (!armed() || volumeGuid.empty()) return;
    std::lock_guard lock(mu_);
    std::erase_if(pending_, [&](const PendingWrite& w) {
        return w.target == PendingWrite::Target::File && w.volumeGuid == volumeGuid;
    });
}

void PowerLoss::forget(const std::string& host) {
    std::erase_if(pending_, [&](const PendingWrite& w) {
        return w.target == PendingWrite::Target::File && atOrBelow(w.host, host);
    });
}

void PowerLoss::count(std::vector<EventField> fields) {
    const uint64_t n = ++counted_;
    fields.insert(fields.begin(), EventField{"n", n});
    ctx_.event("power.write", fields);
    if (n == settings_.atWrite) lose(n);
}

namespace {

// Undoes every pending write newest first, then writes the kept ones again
// oldest first, so overlapping writes end as the kept ones left them.
Status dropPending(const std::vector<PendingWrite>& pending, const std::vector<bool>& keep) {
    std::map<std::string, HostFile> files;
    auto open = [&](const std::string& host) -> Result<HostFile*> {
        auto it = files.find(host);
        if (it == files.end()) {
            HostFile f = TRY(HostFile::open(host, HostOpen::ReadWrite));
            it = files.emplace(host, std::move(f)).first;
        }
        return &it->second;
    };
    for (size_t i = pending.size(); i-- > 0;) {
        const PendingWrite& w = pending[i];
        HostFile* f = TRY(open(w.host));
        TRY(f->writeAt(w.before, w.offset));
        if (w.target == PendingWrite::Target::File) TRY(f->truncate(w.oldSize));
    }
    for (size_t i = 0; i < pending.size(); ++i)
        if (keep[i]) {
            HostFile* f = TRY(open(pending[i].host));
            TRY(f->writeAt(pending[i].after, pending[i].offset));
        }
    for (auto& [host, f] : files) {
        TRY(f.sync());
        TRY(f.close());
    }
    return ok();
}

}  // namespace

void PowerLoss::lose(uint64_t n) {
    std::vector<bool> keep(pending_.size(), false);
    if (settings_.mode == PowerLossMode::DropRandom) {
        // mt19937_64 is the same everywhere, so a seed names one outcome.
        std::mt19937_64 random(settings_.seed);
        for (size_t i = 0; i < keep.size(); ++i) keep[i] = (random() >> 63) != 0;
    }
    std::vector<uint64_t> kept, dropped;
    for (size_t i = 0; i < pending_.size(); ++i) (keep[i] ? kept : dropped).push_back(pending_[i].n);
    auto st = dropPending(pending_, keep);
    if (!st) {
        std::fprintf(stderr, "orlix lab: power loss at write %llu: %s\n", static_cast<unsigned long long>(n),
                     st.error().text().c_str());
        std::_Exit(kPowerLossBrokenExitCode);
    }
    ctx_.event("power.lost",
               {{"n", n},
                {"mode", std::string(settings_.mode == PowerLossMode::DropRandom ? "dropRandom" : "dropUnflushed")},
                {"dropped", uint64_t{dropped.size()}},
                {"kept", uint64_t{kept.size()}},
                {"droppedWrites", numbers(dropped)},
                {"keptWrites", numbers(kept)}});
    std::_Exit(kPowerLossExitCode);
}

}  // namespace orlix::lab
