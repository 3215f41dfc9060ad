// The lab machine's event log (events.log in the lab folder): one JSON
// object a line, which tests and the lab tool read to see what the machine
// did.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

using EventValue = std::variant<uint64_t, int64_t, std::string, bool>;
using EventField = std::pair<std::string_view, EventValue>;

inline constexpr std::string_view kEventLog = "events.log";

class EventLog {
public:
    explicit EventLog(const std::string& dir);
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Appends {"event": name, fields...} to events.log. A log that cannot
    // be written is reported on stderr once; the change itself stands.
    void event(std::string_view name, std::initializer_list<EventField> fields);
    void event(std::string_view name, std::span<const EventField> fields);

private:
    HostAppender log_;
    std::mutex mu_;
    bool broken_ = false;
};

}  // namespace orlix::lab
