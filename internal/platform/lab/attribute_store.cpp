#include "internal/platform/lab/attribute_store.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

bool isUnder(const std::string& path, const std::string& prefix) {
    return path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

}  // namespace

AttributeStore::AttributeStore(std::string labDir)
    : labDir_(std::move(labDir)), file_((fs::path(labDir_) / "attributes.json").string()) {}

std::string AttributeStore::key(const std::string& hostPath) const {
    fs::path p = fs::path(hostPath).lexically_normal();
    fs::path base = fs::path(labDir_).lexically_normal();
    fs::path rel = p.lexically_relative(base);
    std::string r = rel.generic_string();
    if (!rel.empty() && !r.starts_with("..")) return r;
    return p.generic_string();
}

Status AttributeStore::load() {
    if (loaded_) return ok();
    entries_.clear();
    std::error_code ec;
    if (fs::exists(file_, ec)) {
        std::string text = TRY(readHostFile(file_));
        try {
            auto j = nlohmann::json::parse(text);
            for (auto it = j.begin(); it != j.end(); ++it) {
                StoredAttributes a;
                const auto& v = it.value();
                if (v.contains("attributes") && v["attributes"].is_number_unsigned())
                    a.attributes = v["attributes"].get<uint32_t>();
                if (v.contains("accessedNs") && v["accessedNs"].is_number_integer())
                    a.accessedNs = v["accessedNs"].get<int64_t>();
                if (v.contains("directoryLink") && v["directoryLink"].is_boolean())
                    a.directoryLink = v["directoryLink"].get<bool>();
                entries_[it.key()] = a;
            }
        } catch (const std::exception& e) {
            return fail(errorf("read %s: %s", file_, e.what()));
        }
    }
    loaded_ = true;
    return ok();
}

Status AttributeStore::save() {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [k, a] : entries_) {
        nlohmann::ordered_json v = nlohmann::ordered_json::object();
        if (a.attributes) v["attributes"] = *a.attributes;
        if (a.accessedNs) v["accessedNs"] = *a.accessedNs;
        if (a.directoryLink) v["directoryLink"] = true;
        j[k] = v;
    }
    return writeHostFileAtomic(file_, j.dump(2) + "\n");
}

std::optional<StoredAttributes> AttributeStore::get(const std::string& hostPath) {
    std::lock_guard lock(mu_);
    if (!load()) return std::nullopt;
    auto it = entries_.find(key(hostPath));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

Status AttributeStore::put(const std::string& hostPath, const StoredAttributes& a) {
    std::lock_guard lock(mu_);
    TRY(load());
    entries_[key(hostPath)] = a;
    return save();
}

Status AttributeStore::erase(const std::string& hostPath) {
    std::lock_guard lock(mu_);
    TRY(load());
    std::string k = key(hostPath);
    bool changed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (isUnder(it->first, k)) {
            it = entries_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed ? save() : ok();
}

Status AttributeStore::rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mu_);
    TRY(load());
    std::string f = key(from), t = key(to);
    std::map<std::string, StoredAttributes> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (isUnder(it->first, t)) {
            it = entries_.erase(it);
        } else if (isUnder(it->first, f)) {
            moved[t + it->first.substr(f.size())] = it->second;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // Entries under `to` were dropped above only when not also under `from`.
    for (auto& [k, v] : moved) entries_[k] = v;
    return save();
}

}  // namespace orlix::lab
