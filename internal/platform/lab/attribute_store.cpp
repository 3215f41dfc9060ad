#include "internal/platform/lab/attribute_store.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

// A path of plain elements: none empty, "." or "..", no backslash.
bool plainElements(std::string_view rel) {
    if (rel.empty() || rel.find('\\') != std::string_view::npos) return false;
    size_t start = 0;
    // The test is <= so that a trailing slash is noticed: for "a/" the second round starts at 2,
    // the text's size, and finds an empty element.
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        const std::string_view element = rel.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// Members are initialised in the order the header declares them, so labDir_ must stay ahead of
// file_ and log_, and log_ ahead of logAppender_.
AttributeStore::AttributeStore(std::string labDir)
    : labDir_(std::move(labDir)),
      file_((fs::path(labDir_) / "attributes.json").string()),
      log_((fs::path(labDir_) / "attributes.log").string()),
      logAppender_(log_) {
    base_ = fs::path(labDir_).lexically_normal().generic_string();
    while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
    // Only a plain absolute folder can be matched by its text.
    if (base_.find('\\') != std::string::npos || !base_.starts_with('/')) base_.clear();
}

namespace {

// A field that is missing or of the wrong type keeps its default, so one bad value does not lose
// the rest of the entry. A negative attributes value counts as the wrong type.
StoredAttributes readEntry(const nlohmann::json& v) {
    StoredAttributes a;
    if (v.contains("attributes") && v["attributes"].is_number_unsigned()) a.attributes = v["attributes"].get<uint32_t>();
    if (v.contains("accessedNs") && v["accessedNs"].is_number_integer()) a.accessedNs = v["accessedNs"].get<int64_t>();
    if (v.contains("directoryLink") && v["directoryLink"].is_boolean()) a.directoryLink = v["directoryLink"].get<bool>();
    return a;
}

nlohmann::ordered_json entryJson(const StoredAttributes& a) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    if (a.attributes) v["attributes"] = *a.attributes;
    if (a.accessedNs) v["accessedNs"] = *a.accessedNs;
    if (a.directoryLink) v["directoryLink"] = true;
    return v;
}

}  // namespace

// Keys are file names, which need not be valid text (NTFS allows unpaired
// surrogates, a Linux host any bytes): such bytes are written as U+FFFD
// instead of throwing, so an odd name never ends the process.
namespace {

std::string dumpLine(const nlohmann::ordered_json& line) {
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string AttributeStore::putLine(const std::string& key, const StoredAttributes& a) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["put"] = key;
    line["value"] = entryJson(a);
    return dumpLine(line);
}

std::string AttributeStore::eraseLine(const std::string& key) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["erase"] = key;
    return dumpLine(line);
}

// Lines that do not parse (the last one may be torn by a crash) are skipped.
Status AttributeStore::replay(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        if (j.contains("put") && j["put"].is_string() && j.contains("value") && j["value"].is_object())
            entries_[j["put"].get<std::string>()] = readEntry(j["value"]);
        else if (j.contains("erase") && j["erase"].is_string())
            entries_.erase(j["erase"].get<std::string>());
        ++logLines_;
    }
    return ok();
}

Status AttributeStore::record(const std::string& lines, size_t count) {
    if (count == 0) return ok();
    TRY(logAppender_.append(logTorn_ ? "\n" + lines : lines));
    logTorn_ = false;
    logLines_ += count;
    // Folding waits for 1024 lines and for at least as many lines as there are entries, which
    // spreads the cost of the rewrite over that many changes. With 10 entries it comes at 1024
    // lines, with 5000 at 5000.
    if (logLines_ < 1024 || logLines_ < entries_.size()) return ok();
    // The snapshot must be written before the log goes, or a failure between the two would lose
    // the log's changes. If the removal fails, logLines_ keeps its value and the next change tries
    // again.
    TRY(save());
    logAppender_.close();
    std::error_code ec;
    fs::remove(log_, ec);
    if (ec) return fail(errorf("remove %s: %s", log_, ec.message()));
    logLines_ = 0;
    return ok();
}

std::string AttributeStore::key(const std::string& hostPath) const {
    // The lab's own host paths (its folder and plain elements below it) need
    // no normalising: the usual case, and one on every file call.
    if (base_.size() > 1 && hostPath.size() > base_.size() + 1 && hostPath.starts_with(base_) && hostPath[base_.size()] == '/' &&
        plainElements(std::string_view(hostPath).substr(base_.size() + 1)))
        return hostPath.substr(base_.size() + 1);
    // Other paths are normalised first. With the lab in /tmp/lab, /tmp/lab/volumes/../x gives x,
    // while /srv/a lies outside and keeps its full path.
    fs::path p = fs::path(hostPath).lexically_normal();
    fs::path base = fs::path(labDir_).lexically_normal();
    fs::path rel = p.lexically_relative(base);
    std::string r = rel.generic_string();
    if (!rel.empty() && !r.starts_with("..")) return r;
    return p.generic_string();
}

Status AttributeStore::load() {
    if (loaded_) return ok();
    // An earlier load that failed may have left entries behind.
    entries_.clear();
    logLines_ = 0;
    std::error_code ec;
    if (fs::exists(file_, ec)) {
        std::string text = TRY(readHostFile(file_));
        try {
            auto j = nlohmann::json::parse(text);
            for (auto it = j.begin(); it != j.end(); ++it) entries_[it.key()] = readEntry(it.value());
        } catch (const std::exception& e) {
            return fail(errorf("read %s: %s", file_, e.what()));
        }
    }
    // Read after the snapshot because its lines are newer and must win.
    if (fs::exists(log_, ec)) {
        const std::string text = TRY(readHostFile(log_));
        TRY(replay(text));
        // A torn last line must not swallow the next one.
        logTorn_ = !text.empty() && text.back() != '\n';
    }
    loaded_ = true;
    return ok();
}

Status AttributeStore::save() {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [k, a] : entries_) j[k] = entryJson(a);
    return writeHostFileAtomic(file_, j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

std::optional<StoredAttributes> AttributeStore::get(const std::string& hostPath) {
    std::lock_guard lock(mu_);
    // A store that cannot be loaded answers as if it had no entry; the changing calls return the
    // error instead.
    if (!load()) return std::nullopt;
    auto it = entries_.find(key(hostPath));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

Status AttributeStore::put(const std::string& hostPath, const StoredAttributes& a) {
    std::lock_guard lock(mu_);
    TRY(load());
    const std::string k = key(hostPath);
    entries_[k] = a;
    return record(putLine(k, a), 1);
}

std::vector<std::string> AttributeStore::keysUnder(const std::string& k) const {
    // The map's order keeps "k/..." together, between "k/" and "k0" ('0'
    // follows '/'); "k" itself may sit apart from them ("k a" sorts between).
    std::vector<std::string> keys;
    if (entries_.contains(k)) keys.push_back(k);
    for (auto it = entries_.lower_bound(k + "/"), end = entries_.lower_bound(k + "0"); it != end; ++it)
        keys.push_back(it->first);
    return keys;
}

Status AttributeStore::erase(const std::string& hostPath) {
    std::lock_guard lock(mu_);
    TRY(load());
    std::string lines;
    const std::vector<std::string> keys = keysUnder(key(hostPath));
    for (const std::string& k : keys) {
        lines += eraseLine(k);
        entries_.erase(k);
    }
    return record(lines, keys.size());
}

Status AttributeStore::rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mu_);
    TRY(load());
    std::string f = key(from), t = key(to);
    std::map<std::string, StoredAttributes> moved;
    std::string lines;
    size_t count = 0;
    // These entries leave the map before the keys of `to` are cleared, so a move into its own
    // subtree keeps them: moving a to a/b takes out a/x and puts it back as a/b/x.
    for (const std::string& k : keysUnder(f)) {
        auto node = entries_.extract(k);
        moved[t + k.substr(f.size())] = node.mapped();
        lines += eraseLine(k);
        ++count;
    }
    for (const std::string& k : keysUnder(t)) {
        entries_.erase(k);
        lines += eraseLine(k);
        ++count;
    }
    // Puts follow the erases because replay works in line order, and a later erase of the same key
    // would undo them.
    for (auto& [k, v] : moved) {
        entries_[k] = v;
        lines += putLine(k, v);
        ++count;
    }
    return record(lines, count);
}

}  // namespace orlix::lab
