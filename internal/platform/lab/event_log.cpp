/*
 * Builds each event as one JSON object in a local writer, then appends it as a single line under a
 * lock, so threads sharing the log do not mix their lines.
 */
#include "internal/platform/lab/event_log.h"

#include <cstdio>
#include <filesystem>

#include "internal/base/json_writer.h"

namespace orlix::lab {

EventLog::EventLog(const std::string& dir) : log_((std::filesystem::path(dir) / kEventLog).string()) {}

void EventLog::event(std::string_view name, std::initializer_list<EventField> fields) {
    event(name, std::span<const EventField>(fields.begin(), fields.size()));
}

void EventLog::event(std::string_view name, std::span<const EventField> fields) {
    JsonWriter w;
    w.beginObject();
    w.field("event", name);
    for (const auto& [key, value] : fields) {
        w.key(key);
        std::visit([&](const auto& v) { w.value(v); }, value);
    }
    w.endObject();
    std::string line = std::move(w).str() + "\n";
    std::lock_guard lock(mu_);
    auto st = log_.append(line);
    // broken_ is set by the first failure and not cleared, so later failures are silent.
    if (!st && !broken_) {
        broken_ = true;
        std::fprintf(stderr, "orlix lab: event log: %s\n", st.error().text().c_str());
    }
}

}  // namespace orlix::lab
