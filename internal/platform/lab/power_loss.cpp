/*
 * Keeps a journal of the changes to disk images and lab-volume files that no flush has covered
 * yet, and ends the process when the counted change picked by the settings arrives. The write,
 * create, rename and remove calls save what is about to be replaced, run the caller's action,
 * append to pending_ and then call count. Flush notices thin pending_ through forget. The mutex
 * mu_ is held from the saving through the host action to the count, so pending_ has the order in
 * which the changes reached the host, which the replay depends on.
 */
#include "internal/platform/lab/power_loss.h"

#include <cstdio>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

namespace {

// The model could not put the host files in the state it promises; a test
// must not mistake that for a clean loss.
constexpr int kPowerLossBrokenExitCode = 87;

// An empty list gives an empty string, and {3, 5} gives "3,5".
std::string numbers(const std::vector<uint64_t>& ns) {
    std::string out;
    for (uint64_t n : ns) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

std::string_view modeName(PowerLossMode m) {
    switch (m) {
        case PowerLossMode::DropUnflushed: return "dropUnflushed";
        case PowerLossMode::DropRandom: return "dropRandom";
        case PowerLossMode::DropSectors: return "dropSectors";
    }
    return "dropUnflushed";
}

// False for an absent path as well as for a directory or a link.
bool isRegularFile(const std::optional<Snapshot>& s) { return s && s->kind == Snapshot::Kind::File; }

}  // namespace

// A powerLoss fault without atWrite is passed over and the search goes on. A mode other than the
// two tested becomes DropUnflushed. An atWrite of 0 does yield settings, but counting starts at 1,
// so power then never fails.
std::optional<PowerLossSettings> powerLossOf(const LabConfig& config) {
    for (const FaultConfig& f : config.faults) {
        if (f.kind != "powerLoss" || !f.atWrite) continue;
        PowerLossSettings s;
        s.atWrite = *f.atWrite;
        s.mode = f.mode == "dropRandom"    ? PowerLossMode::DropRandom
                 : f.mode == "dropSectors" ? PowerLossMode::DropSectors
                                           : PowerLossMode::DropUnflushed;
        s.seed = f.seed.value_or(1);
        return s;
    }
    return std::nullopt;
}

// The first test spares an armed machine the scan and the lock; the second settles a race between
// two workers. settings_ must be complete before the release store, because armed() reads the flag
// without the mutex.
void PowerLoss::arm(const LabConfig& config) {
    if (armed()) return;
    auto settings = powerLossOf(config);
    if (!settings) return;
    std::lock_guard lock(mu_);
    if (armed()) return;
    settings_ = *settings;
    armed_.store(true, std::memory_order_release);
}

Status PowerLoss::write(PendingWrite w, std::span<const std::byte> data,
                        const std::function<Status(PendingWrite&)>& perform, std::vector<EventField> fields) {
    std::lock_guard lock(mu_);
    w.after = buffer(data.size());
    w.after.assign(data.begin(), data.end());
    w.before = buffer(data.size());
    // Looked up under the lock, so a rename since the file was opened is taken into account. An
    // unknown ticket gives empty strings, and the write is then counted without being recorded.
    if (w.target == PendingWrite::Target::File) {
        auto it = files_.find(w.ticket);
        w.host = it == files_.end() ? "" : it->second.host;
        w.volumeGuid = it == files_.end() ? "" : it->second.volumeGuid;
    }
    // On failure TRY returns here: nothing joins pending_ and the counter does not move.
    TRY(perform(w));
    // A file no longer reachable by any name, or moved off the lab's
    // volumes, keeps nothing to drop.
    if (!w.host.empty() && (w.target == PendingWrite::Target::Disk || !w.volumeGuid.empty())) {
        Change c;
        c.kind = w.target == PendingWrite::Target::Disk ? Change::Kind::DiskWrite : Change::Kind::FileWrite;
        // count() raises the counter by one and mu_ is held until then, so this is the number the
        // event will carry.
        c.n = counted_ + 1;
        c.host = w.host;
        // host stays the path at the time of the write, which the undo needs once later renames
        // are reversed; now follows renames, so that a flush can find the write.
        c.now = w.host;
        c.volumeGuid = w.volumeGuid;
        c.disk = w.disk;
        c.sectorSize = w.sectorSize;
        c.offset = w.offset;
        c.before = std::move(w.before);
        c.after = std::move(w.after);
        c.oldSize = w.oldSize;
        pending_.push_back(std::move(c));
    }
    // Must come after the push: at the fatal write count does not return, and the replay has to
    // find this change in pending_ too.
    count(std::move(fields));
    return ok();
}

uint64_t PowerLoss::openFile(const std::string& host, const std::string& volumeGuid) {
    if (!armed()) return 0;
    std::lock_guard lock(mu_);
    // Numbering starts at 1, which leaves 0 to mean an untracked file; closeFile and fileFlushed
    // return at once on it.
    const uint64_t ticket = nextTicket_++;
    files_[ticket] = OpenFile{host, volumeGuid};
    return ticket;
}

void PowerLoss::closeFile(uint64_t ticket) {
    if (ticket == 0) return;
    std::lock_guard lock(mu_);
    files_.erase(ticket);
}

Status PowerLoss::create(const LabFileName& file, const std::function<Status()>& perform) {
    if (!armed() || file.volumeGuid.empty()) return perform();
    std::lock_guard lock(mu_);
    Change c;
    c.kind = Change::Kind::Create;
    c.n = counted_ + 1;
    c.host = file.host;
    c.volumeGuid = file.volumeGuid;
    // Read before perform, which may truncate the file. An absent file gives nullopt, and undoing
    // the creation then deletes what was made.
    c.replaced = TRY(takeSnapshot(file.host));
    TRY(perform());
    pending_.push_back(std::move(c));
    count({{"what", std::string("file")}, {"op", std::string("create")}, {"path", std::string(file.path)}});
    return ok();
}

Status PowerLoss::rename(const LabFileName& from, const LabFileName& to, const std::function<Status()>& perform) {
    if (!armed() || (from.volumeGuid.empty() && to.volumeGuid.empty())) return perform();
    std::lock_guard lock(mu_);
    // A rename onto the same path leaves nothing to undo, so it is performed and counted but not
    // recorded.
    const bool sameFile = from.host == to.host;
    std::optional<Snapshot> target = sameFile ? std::nullopt : TRY(takeSnapshot(to.host));
    std::optional<Snapshot> source;
    const bool between = from.volumeGuid != to.volumeGuid;
    // Only a move between volumes needs the source's content, because undoing its delete half has
    // to rebuild the source. Otherwise renaming back is enough.
    if (between) source = TRY(takeSnapshot(from.host));
    TRY(perform());
    const uint64_t n = counted_ + 1;
    if (!sameFile) {
        if (between && isRegularFile(source)) {
            // A copy to the target's volume and a delete from the source's,
            // each durable with its own volume.
            if (!from.volumeGuid.empty()) {
                // Both halves carry n and sit next to each other, which the replay relies on to
                // give them one fate. With one side off the lab's volumes, only the other side's
                // half is recorded.
                Change del;
                del.kind = Change::Kind::Remove;
                del.n = n;
                del.host = from.host;
                del.volumeGuid = from.volumeGuid;
                del.replaced = source;
                pending_.push_back(std::move(del));
            }
            if (!to.volumeGuid.empty()) {
                Change copy;
                copy.kind = Change::Kind::Create;
                copy.n = n;
                copy.host = to.host;
                copy.volumeGuid = to.volumeGuid;
                copy.replaced = std::move(target);
                pending_.push_back(std::move(copy));
            }
        } else {
            Change c;
            c.kind = Change::Kind::Rename;
            c.n = n;
            c.host = from.host;
            c.to = to.host;
            // Reached within one volume, or when a link or directory moves between volumes. The
            // single change waits for the target's volume, or for the source's when the target has
            // none.
            c.volumeGuid = to.volumeGuid.empty() ? from.volumeGuid : to.volumeGuid;
            c.replaced = std::move(target);
            pending_.push_back(std::move(c));
        }
        // Names now: the replaced target has none, the source's files follow it.
        unname(to.host);
        // The unname call has to come first, since afterwards the moved names would lie under
        // to.host and be cleared too. Moving /v/a to /v/b turns /v/a/x into /v/b plus /x, so what
        // lies below a directory follows it.
        auto move = [&](std::string& host) {
            if (!host.empty() && atOrBelow(host, from.host)) host = to.host + host.substr(from.host.size());
        };
        for (Change& c : pending_)
            if (c.kind == Change::Kind::FileWrite) move(c.now);
        for (auto& [ticket, f] : files_)
            if (atOrBelow(f.host, from.host)) {
                move(f.host);
                // With an empty volumeGuid, later writes through this handle are counted but not
                // recorded.
                f.volumeGuid = to.volumeGuid;
            }
        // Off the lab's volumes a file has no flush that matters.
        if (to.volumeGuid.empty())
            for (Change& c : pending_)
                if (c.kind == Change::Kind::FileWrite && atOrBelow(c.now, to.host)) c.now.clear();
    }
    count({{"what", std::string("file")},
           {"op", std::string("rename")},
           {"path", std::string(from.path)},
           {"to", std::string(to.path)}});
    return ok();
}

Status PowerLoss::remove(const LabFileName& file, const std::function<Status()>& perform) {
    if (!armed() || file.volumeGuid.empty()) return perform();
    std::lock_guard lock(mu_);
    Change c;
    c.kind = Change::Kind::Remove;
    c.n = counted_ + 1;
    c.host = file.host;
    c.volumeGuid = file.volumeGuid;
    c.replaced = TRY(takeSnapshot(file.host));
    TRY(perform());
    pending_.push_back(std::move(c));
    // The file's earlier writes stay in pending_, since undoing the removal brings the file back
    // with their data in it. Without a name they are not forgotten when a new file at the same
    // path is flushed.
    unname(file.host);
    count({{"what", std::string("file")}, {"op", std::string("remove")}, {"path", std::string(file.path)}});
    return ok();
}

void PowerLoss::unname(const std::string& host) {
    for (Change& c : pending_)
        if (c.kind == Change::Kind::FileWrite && !c.now.empty() && atOrBelow(c.now, host)) c.now.clear();
    for (auto& [ticket, f] : files_)
        if (f.host == host) f.host.clear();
}

void PowerLoss::diskSynced(uint32_t disk) {
    if (!armed()) return;
    std::lock_guard lock(mu_);
    forget([&](const Change& c) { return c.kind == Change::Kind::DiskWrite && c.disk == disk; });
}

void PowerLoss::fileFlushed(uint64_t ticket) {
    if (ticket == 0) return;
    std::lock_guard lock(mu_);
    auto it = files_.find(ticket);
    if (it == files_.end() || it->second.host.empty()) return;
    // A flush makes the file's data durable, whichever handle wrote it; its
    // name stays as durable as its volume made it.
    const std::string host = it->second.host;
    // Comparing now instead of host finds writes made before a rename and skips those of an older
    // file that had this path.
    forget([&](const Change& c) { return c.kind == Change::Kind::FileWrite && c.now == host; });
}

void PowerLoss::volumeFlushed(const std::string& volumeGuid) {
    if (!armed() || volumeGuid.empty()) return;
    std::lock_guard lock(mu_);
    forget([&](const Change& c) { return c.kind != Change::Kind::DiskWrite && c.volumeGuid == volumeGuid; });
}

void PowerLoss::forget(const std::function<bool(const Change&)>& durable) {
    // Enough for the changes between two flushes of a chunked copy.
    constexpr size_t kSpareBytes = 64u << 20;
    // The limit of 64 MiB counts capacities, not sizes. A buffer that would exceed it stays in its
    // change and is freed by the erase below, while a smaller one after it may still fit.
    size_t kept = 0;
    for (const auto& b : spare_) kept += b.capacity();
    for (Change& c : pending_) {
        if (!durable(c)) continue;
        for (std::vector<std::byte>* b : {&c.before, &c.after}) {
            if (b->capacity() == 0 || kept + b->capacity() > kSpareBytes) continue;
            kept += b->capacity();
            b->clear();
            spare_.push_back(std::move(*b));
        }
    }
    // The predicate runs a second time here, after buffers have been moved out, so it must not
    // look at before or after.
    std::erase_if(pending_, durable);
}

std::vector<std::byte> PowerLoss::buffer(size_t size) {
    // The smallest that has room, else the largest (it grows).
    auto fits = [size](const std::vector<std::byte>& b) { return b.capacity() >= size; };
    auto better = [&](const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
        if (fits(a) != fits(b)) return fits(a);
        return fits(a) ? a.capacity() < b.capacity() : a.capacity() > b.capacity();
    };
    // For 4096 bytes and capacities 1024, 8192 and 65536 this picks 8192; for 100000 bytes none
    // fits and 65536 is picked.
    auto best = spare_.begin();
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if (better(*it, *best)) best = it;
    if (best == spare_.end()) return {};
    std::vector<std::byte> b = std::move(*best);
    spare_.erase(best);
    return b;
}

void PowerLoss::count(std::vector<EventField> fields) {
    const uint64_t n = ++counted_;
    fields.insert(fields.begin(), EventField{"n", n});
    events_.event("power.write", fields);
    // Tested after logging, so the fatal write has its own power.write event ahead of power.lost.
    if (n == settings_.atWrite) lose(n);
}

void PowerLoss::lose(uint64_t n) {
    auto outcome = replayLoss(pending_, settings_.mode, settings_.seed);
    if (!outcome) {
        std::fprintf(stderr, "orlix lab: power loss at write %llu: %s\n", static_cast<unsigned long long>(n),
                     outcome.error().text().c_str());
        std::_Exit(kPowerLossBrokenExitCode);
    }
    // The totals count change numbers, not entries of pending_: a file moved between two lab
    // volumes has two entries but one number.
    std::vector<EventField> fields = {{"n", n},
                                      {"mode", std::string(modeName(settings_.mode))},
                                      {"dropped", uint64_t{outcome->dropped.size()}},
                                      {"kept", uint64_t{outcome->kept.size()}}};
    if (settings_.mode == PowerLossMode::DropSectors) fields.push_back({"torn", uint64_t{outcome->torn.size()}});
    fields.push_back({"droppedWrites", numbers(outcome->dropped)});
    fields.push_back({"keptWrites", numbers(outcome->kept)});
    if (settings_.mode == PowerLossMode::DropSectors) fields.push_back({"tornWrites", numbers(outcome->torn)});
    events_.event("power.lost", fields);
    // _Exit runs no destructors or atexit handlers, so no cleanup code alters the files after the
    // loss. mu_ is still held, which keeps other tracked changes out until the end.
    std::_Exit(kPowerLossExitCode);
}

}  // namespace orlix::lab
