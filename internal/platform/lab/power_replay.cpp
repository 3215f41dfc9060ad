/*
 * Takes the host files back to their durable state and then reapplies the changes that the drawn
 * choices let survive. replayLoss draws the choices first, runs undo over the list, then redo, and
 * folds the fates into one per change number. Choices, created contents and fates are lists
 * parallel to pending and share its index. Both passes use one OpenFiles cache, which is emptied
 * before a step that changes what a path names. The first host error stops the replay and is
 * returned, with the files left part way.
 */
#include "internal/platform/lab/power_replay.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

// File writes tear in the sectors of the file system's device, taken as
// 512 bytes of the file.
constexpr uint64_t kFileSector = 512;

// Host files opened while replaying. Closed (and synced) before every
// metadata change, which may change what a path names.
class OpenFiles {
public:
    Result<HostFile*> get(const std::string& host) {
        auto it = files_.find(host);
        if (it == files_.end()) {
            HostFile f = TRY(HostFile::open(host, HostOpen::ReadWrite));
            it = files_.emplace(host, std::move(f)).first;
        }
        // The pointer stays valid while other files are added, because map nodes do not move;
        // closeAll ends its life.
        return &it->second;
    }
    Status closeAll() {
        for (auto& [host, f] : files_) {
            TRY(f.sync());
            TRY(f.close());
        }
        files_.clear();
        return ok();
    }

private:
    std::map<std::string, HostFile> files_;
};

Error hostError(std::string_view call, const std::string& host, const std::error_code& ec) {
    return errorf("%s %s: %s", call, host, ec.message());
}

Status writeWhole(const std::string& host, std::string_view bytes) {
    HostFile f = TRY(HostFile::open(host, HostOpen::CreateTruncate));
    TRY(f.writeAt(asBytes(bytes), 0));
    return f.close();
}

Status restore(const std::string& host, const Snapshot& s) {
    std::error_code ec;
    switch (s.kind) {
        case Snapshot::Kind::File: return writeWhole(host, s.bytes);
        // A directory's snapshot holds no entries, so it comes back empty. Entries removed before
        // it return through their own pending changes, which are undone after this one.
        case Snapshot::Kind::Directory:
            fs::create_directory(host, ec);
            if (ec) return fail(hostError("mkdir", host, ec));
            return ok();
        case Snapshot::Kind::Link:
            fs::create_symlink(fs::path(s.bytes), host, ec);
            if (ec) return fail(hostError("symlink", host, ec));
            return ok();
    }
    return ok();
}

// A path that is already gone is no error to fs::remove; a directory that is not empty is.
Status removeHost(const std::string& host) {
    std::error_code ec;
    fs::remove(host, ec);
    if (ec) return fail(hostError("remove", host, ec));
    return ok();
}

Status renameHost(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(hostError("rename", from, ec));
    return ok();
}

// Undoes one change. A creation's file is read before it goes: with every
// later change undone it holds what the creation would bring back, its
// durable data included; `created` gets it.
Status undo(const Change& c, OpenFiles& files, std::optional<std::string>& created) {
    switch (c.kind) {
        case Change::Kind::DiskWrite:
        case Change::Kind::FileWrite: {
            HostFile* f = TRY(files.get(c.host));
            // before holds only bytes below the old end, so the truncation has to take off what
            // the write added. With oldSize 1000 and 100 bytes written at 950, before has 50
            // bytes: they go back at 950 and the file shrinks from 1050 to 1000.
            TRY(f->writeAt(c.before, c.offset));
            if (c.kind == Change::Kind::FileWrite) TRY(f->truncate(c.oldSize));
            return ok();
        }
        case Change::Kind::Create: {
            TRY(files.closeAll());
            std::optional<Snapshot> now = TRY(takeSnapshot(c.host));
            if (now && now->kind == Snapshot::Kind::File) created = std::move(now->bytes);
            return c.replaced ? restore(c.host, *c.replaced) : removeHost(c.host);
        }
        case Change::Kind::Rename:
            TRY(files.closeAll());
            // The moved file has to leave c.to first; restoring the replaced target before that
            // would overwrite it.
            TRY(renameHost(c.to, c.host));
            return c.replaced ? restore(c.to, *c.replaced) : ok();
        case Change::Kind::Remove:
            TRY(files.closeAll());
            return c.replaced ? restore(c.host, *c.replaced) : ok();
    }
    return ok();
}

// The pieces of a data write, one per sector it spans, as offsets into
// its bytes.
struct Piece {
    size_t at = 0;
    size_t length = 0;
};
std::vector<Piece> piecesOf(const Change& c) {
    // The lower bound of 1 keeps a sector size of 0 from causing a division by zero below.
    const uint64_t unit = c.kind == Change::Kind::DiskWrite ? std::max<uint64_t>(c.sectorSize, 1) : kFileSector;
    std::vector<Piece> out;
    const uint64_t end = c.offset + c.after.size();
    for (uint64_t pos = c.offset; pos < end;) {
        // Cuts at sector boundaries of the target, not of the data. With unit 512, 600 bytes at
        // offset 1000 give the pieces {0, 24}, {24, 512} and {536, 64}, ending at 1024, 1536 and
        // 1600.
        const uint64_t next = std::min(end, (pos / unit + 1) * unit);
        out.push_back({static_cast<size_t>(pos - c.offset), static_cast<size_t>(next - pos)});
        pos = next;
    }
    return out;
}

// One flag per piece of a data write that may tear; one flag otherwise.
std::vector<std::vector<bool>> choose(const std::vector<Change>& pending, PowerLossMode mode, uint64_t seed) {
    std::mt19937_64 random(seed);
    // Takes the generator's top bit directly, because the standard leaves the output of its
    // distribution classes to each library.
    auto draw = [&] { return (random() >> 63) != 0; };
    std::vector<std::vector<bool>> out;
    for (size_t i = 0; i < pending.size(); ++i) {
        const Change& c = pending[i];
        // Nothing is drawn in this mode, so the seed has no effect.
        if (mode == PowerLossMode::DropUnflushed) {
            out.push_back({false});
        } else if (i > 0 && !c.isData() && !pending[i - 1].isData() && pending[i - 1].n == c.n) {
            // The two halves of a rename between volumes share one fate.
            out.push_back(out.back());
        } else if (mode == PowerLossMode::DropSectors && c.isData() && piecesOf(c).size() > 1) {
            std::vector<bool> keep(piecesOf(c).size());
            // One draw per piece, so the number of sectors in a write shifts the draws of the
            // changes after it.
            for (size_t k = 0; k < keep.size(); ++k) keep[k] = draw();
            out.push_back(std::move(keep));
        } else {
            out.push_back({draw()});
        }
    }
    return out;
}

Status writePieces(const Change& c, const std::vector<bool>& keep, OpenFiles& files) {
    HostFile* f = TRY(files.get(c.host));
    // A single flag stands for the whole write, even one of many sectors in DropRandom. Otherwise
    // keep was sized by piecesOf, so flags and pieces match one to one.
    if (keep.size() == 1) return keep[0] ? f->writeAt(c.after, c.offset) : ok();
    const std::vector<Piece> pieces = piecesOf(c);
    for (size_t k = 0; k < pieces.size(); ++k)
        if (keep[k])
            TRY(f->writeAt(std::span<const std::byte>(c.after).subspan(pieces[k].at, pieces[k].length),
                           c.offset + pieces[k].at));
    return ok();
}

// symlink_status does not follow links, so a dangling link counts as present.
bool exists(const std::string& host) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(host, ec));
}
// A link to a directory is not a directory here and is treated like a file.
bool isDirectory(const std::string& host) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(host, ec));
}
// Unlike the two helpers above, this follows links, since entries can be made below a linked
// directory.
bool parentIsDirectory(const std::string& host) {
    std::error_code ec;
    return fs::is_directory(fs::path(host).parent_path(), ec);
}

// Makes the kept changes again, oldest first, and tells what became of
// each: 0 dropped, 1 torn, 2 kept.
Result<std::vector<int>> redo(const std::vector<Change>& pending, const std::vector<std::vector<bool>>& choices,
                              const std::vector<std::optional<std::string>>& created, OpenFiles& files) {
    // The metadata changes made so far, and whether each came back.
    struct Touch {
        std::string path;
        bool kept;
    };
    std::vector<Touch> touches;
    // The newest change that touched the path or a directory above it decides. A dropped creation
    // of /v/a blocks a write to it, but a later creation that was kept lifts the block. A path
    // without touches is free.
    auto followsDropped = [&](const std::string& path) {
        for (auto it = touches.rbegin(); it != touches.rend(); ++it)
            if (atOrBelow(path, it->path)) return !it->kept;
        return false;
    };
    std::vector<int> fate(pending.size(), 0);
    for (size_t i = 0; i < pending.size(); ++i) {
        const Change& c = pending[i];
        const std::vector<bool>& keep = choices[i];
        const bool any = std::find(keep.begin(), keep.end(), true) != keep.end();
        const bool all = std::find(keep.begin(), keep.end(), false) == keep.end();
        // Being drawn is not enough. If the removal of /v/a was dropped, its re-creation is
        // dropped as well, even when its flag is true. Disk writes skip this test.
        bool kept = any && (c.kind == Change::Kind::DiskWrite || !followsDropped(c.host));
        switch (c.kind) {
            case Change::Kind::DiskWrite:
            case Change::Kind::FileWrite:
                if (c.kind == Change::Kind::FileWrite) {
                    std::error_code ec;
                    // If the path is gone, or is now a link or a directory, the write is dropped.
                    kept = kept && fs::is_regular_file(fs::symlink_status(c.host, ec));
                }
                if (kept) TRY(writePieces(c, keep, files));
                // Flags {true, false} give 1 when the write was possible; {true, true} behind a
                // dropped creation still give 0.
                fate[i] = !kept ? 0 : all ? 2 : 1;
                // Skips the touch below, since a data write does not change what a path names.
                continue;
            case Change::Kind::Create:
                kept = kept && parentIsDirectory(c.host) && !isDirectory(c.host);
                if (kept) {
                    TRY(files.closeAll());
                    // If a first write was flushed and a second was not, created holds only the
                    // first one's data; the second comes back, or not, by its own flag.
                    TRY(writeWhole(c.host, created[i].value_or("")));
                }
                break;
            case Change::Kind::Rename:
                kept = kept && exists(c.host) && !isDirectory(c.to) && parentIsDirectory(c.to);
                if (kept) {
                    TRY(files.closeAll());
                    TRY(renameHost(c.host, c.to));
                }
                // A rename touches two names, the target here and the source below, so a dropped
                // one blocks later changes to either.
                touches.push_back({c.to, kept});
                break;
            case Change::Kind::Remove: {
                std::error_code ec;
                // A directory may still hold a file whose own removal was dropped; its removal is
                // then dropped too.
                kept = kept && exists(c.host) && (!isDirectory(c.host) || fs::is_empty(c.host, ec));
                if (kept) {
                    TRY(files.closeAll());
                    TRY(removeHost(c.host));
                }
                break;
            }
        }
        touches.push_back({c.host, kept});
        fate[i] = kept ? 2 : 0;
    }
    return fate;
}

}  // namespace

// The character after root must be a slash, so /v/ab is not below /v/a while /v/a/b is. An empty
// root matches every path that starts with a slash, so callers have to keep empty names out.
bool atOrBelow(const std::string& host, const std::string& root) {
    return host == root || (host.size() > root.size() && host.starts_with(root) && host[root.size()] == '/');
}

Result<std::optional<Snapshot>> takeSnapshot(const std::string& host) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(host, ec);
    if (!fs::exists(st)) return std::optional<Snapshot>();
    Snapshot s;
    if (fs::is_symlink(st)) {
        s.kind = Snapshot::Kind::Link;
        s.bytes = fs::read_symlink(host, ec).string();
        if (ec) return fail(hostError("readlink", host, ec));
    } else if (fs::is_directory(st)) {
        s.kind = Snapshot::Kind::Directory;
    } else {
        // What is neither a link nor a directory is read whole into memory, under the default kind
        // File.
        s.bytes = TRY(readHostFile(host));
    }
    return std::optional<Snapshot>(std::move(s));
}

Result<LossOutcome> replayLoss(const std::vector<Change>& pending, PowerLossMode mode, uint64_t seed) {
    const std::vector<std::vector<bool>> choices = choose(pending, mode, seed);
    OpenFiles files;
    std::vector<std::optional<std::string>> created(pending.size());
    // If a range held A and two writes made it B and then C, their before bytes are A and B, so
    // only newest first ends at A. An empty list runs no step.
    for (size_t i = pending.size(); i-- > 0;) TRY(undo(pending[i], files, created[i]));
    const std::vector<int> fate = TRY(redo(pending, choices, created, files));
    // Syncs the data writes whose handles are still open from either pass.
    TRY(files.closeAll());
    // A number's fate is its worst change's (the halves of a rename share one).
    std::vector<std::pair<uint64_t, int>> byNumber;
    for (size_t i = 0; i < pending.size(); ++i) {
        // Comparing with the last entry is enough because changes of one number are neighbours.
        // Fates 2 and 0 combine to 0, so a move with one half dropped is reported as dropped.
        if (!byNumber.empty() && byNumber.back().first == pending[i].n)
            byNumber.back().second = std::min(byNumber.back().second, fate[i]);
        else
            byNumber.emplace_back(pending[i].n, fate[i]);
    }
    LossOutcome out;
    for (const auto& [n, f] : byNumber) (f == 2 ? out.kept : f == 1 ? out.torn : out.dropped).push_back(n);
    return out;
}

}  // namespace orlix::lab
