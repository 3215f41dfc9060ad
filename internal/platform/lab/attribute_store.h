// What a host file system cannot keep for a Windows file: its attribute bits,
// its last access time, and whether a symbolic link is a directory link.
// Kept in the lab folder, keyed by host path (relative to the lab folder when
// inside it), and written through on every change: attributes.json holds a
// snapshot and attributes.log the changes since, one JSON line each, so a
// change costs one appended line rather than a rewrite of every entry. The
// log is folded into the snapshot once it outgrows it; replaying a line
// twice changes nothing, so a fold cut short loses nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

struct StoredAttributes {
    std::optional<uint32_t> attributes;  // as last set; absent: defaults apply
    std::optional<int64_t> accessedNs;   // since the Unix epoch
    bool directoryLink = false;
};

class AttributeStore {
public:
    explicit AttributeStore(std::string labDir);

    std::optional<StoredAttributes> get(const std::string& hostPath);
    Status put(const std::string& hostPath, const StoredAttributes& a);
    // Drops the entry of `hostPath` and of everything below it.
    Status erase(const std::string& hostPath);
    // Moves the entries of `from` and below to `to`, replacing what `to` had.
    Status rename(const std::string& from, const std::string& to);

private:
    Status load();
    Status save();
    Status replay(const std::string& text);
    // Appends lines to the log and folds it in when it has grown.
    Status record(const std::string& lines, size_t count);
    static std::string putLine(const std::string& key, const StoredAttributes& a);
    static std::string eraseLine(const std::string& key);
    std::string key(const std::string& hostPath) const;
    // The keys of `k` and of everything below it.
    std::vector<std::string> keysUnder(const std::string& k) const;

    std::string labDir_;
    std::string base_;  // labDir_ normalised, for keys of paths inside it; "" for none
    std::string file_;
    std::string log_;
    HostAppender logAppender_;
    size_t logLines_ = 0;
    bool logTorn_ = false;
    bool loaded_ = false;
    std::map<std::string, StoredAttributes> entries_;
    std::mutex mu_;
};

}  // namespace orlix::lab
