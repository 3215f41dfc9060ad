/*
 * Turns the outcome of an operation into JSON and posts it over HTTPS from a detached thread, so
 * the caller does not wait for the network. OperationTrackValue builds the map, encodeTrackValue
 * makes it text, and Report hands that to a sender that calls reportTrackOnce. A failed send is
 * printed to standard output and goes no further. Senders share a running count behind a mutex,
 * which waitForTrackReports watches until it reaches zero.
 */
#include "internal/service/report/execution_report.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/base/detached_thread.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/platform/platform.h"
#include "internal/service/inventory/disk_inventory.h"

#ifndef ORLIX_REPORT_HOST_DEFAULT
#define ORLIX_REPORT_HOST_DEFAULT "report.orlix.invalid"
#endif

namespace orlix::service {

namespace {

// Built on first use, so the lock is ready even if another static initializer needs it.
std::mutex& hookMu() {
    static std::mutex mu;
    return mu;
}

TrackDiskInfoHook& hookSlot() {
    static TrackDiskInfoHook hook;
    return hook;
}

// Counts detached senders so a lab can be kept alive until they end. Never
// destroyed: a sender may still touch it while the process exits.
struct InFlight {
    std::mutex mu;
    std::condition_variable done;
    int running = 0;
};

InFlight& inFlight() {
    static InFlight* state = new InFlight;
    return *state;
}

// A blank setting counts as unset, so callers fall back to their default.
std::optional<std::string> settingValue(std::string_view name) {
    auto v = platform::platform().system().environment(name);
    if (!v) return std::nullopt;
    std::string trimmed(trimSpace(*v));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

void TrackValueItem::writeJson(JsonWriter& w) const {
    if (std::holds_alternative<std::monostate>(value))
        w.null();
    else if (const auto* text = std::get_if<std::string>(&value))
        w.value(*text);
    else
        w.value(std::get<AllDisksResponse>(value));
}

// No map gives empty text, for which trackRequestBody leaves out the value, while an empty map
// still gives "{}".
std::string encodeTrackValue(const std::optional<TrackValueMap>& value) {
    if (!value) return "";
    JsonWriter w;
    w.beginObject();
    for (const auto& [k, v] : *value) w.field(k, v);
    w.endObject();
    return std::move(w).str();
}

TrackValueMap OperationTrackValue(std::string_view deviceID, std::string_view remark, const Error* operationErr) {
    TrackValueMap m;
    m["status"].value = std::string("success");
    m["device_id"].value = std::string(deviceID);
    m["remark"].value = std::string(remark);
    if (operationErr == nullptr) return m;
    // Replaces the "success" set above.
    m["status"].value = std::string("failed");
    m["error_msg"].value = operationErr->text();
    // Set to null before the query, so the key is present even when reading the disks fails.
    m["disk_info"].value = std::monostate{};
    // Runs on the calling thread, so a failed operation waits here for the disk query before its
    // report is sent.
    auto disks = getTrackDiskInfo();
    if (!disks)
        m["disk_info_error"].value = disks.error().text();
    else
        m["disk_info"].value = std::move(*disks);
    return m;
}

Result<AllDisksResponse> getTrackDiskInfo() {
    TrackDiskInfoHook hook;
    {
        // The hook is copied under the lock but called after it is released, so a slow hook blocks
        // nobody and may itself call setTrackDiskInfoHook without a deadlock.
        std::lock_guard lock(hookMu());
        hook = hookSlot();
    }
    return hook ? hook() : GetAllDisksWithPartitions();
}

TrackDiskInfoHook setTrackDiskInfoHook(TrackDiskInfoHook hook) {
    std::lock_guard lock(hookMu());
    // Hands back the previous hook so that the caller can restore it.
    return std::exchange(hookSlot(), std::move(hook));
}

void Track::ReportMap(std::string_view key, const std::optional<TrackValueMap>& value) {
    Report(key, encodeTrackValue(value));
}

void Track::Report(std::string_view key, std::string valueJSON) {
    std::string trimmed(trimSpace(key));
    if (trimmed.empty()) return;
    InFlight& state = inFlight();
    {
        // Counted before the thread starts; otherwise waitForTrackReports, called right after
        // Report, could see zero and return too early.
        std::lock_guard lock(state.mu);
        ++state.running;
    }
    // The sender owns its key and value because it can outlive this call. The reference to `state`
    // stays valid because that object is never destroyed.
    auto send = [key = trimmed, valueJSON = std::move(valueJSON), &state] {
        if (auto st = reportTrackOnce(key, valueJSON); !st) {
            std::fputs(format("track report failed (%s): %v\n", key, st.error()).c_str(), stdout);
            std::fflush(stdout);
        }
        // Taken only after the request has ended, so the lock is not held during network traffic.
        std::lock_guard lock(state.mu);
        --state.running;
        state.done.notify_all();
    };
    if (!startDetachedThread(std::move(send))) {
        // No worker, no report: said once on standard output like any failed send.
        std::fputs(format("track report failed (%s): start report worker: no thread\n", trimmed).c_str(), stdout);
        std::fflush(stdout);
        // The sender never ran, so its count is given back here, or waitForTrackReports would
        // block forever.
        std::lock_guard lock(state.mu);
        --state.running;
        state.done.notify_all();
    }
}

std::string trackRequestBody(std::string_view key, std::string_view valueJSON) {
    JsonWriter w;
    w.beginObject();
    w.field("key", key);
    if (!trimSpace(valueJSON).empty()) w.field("value", valueJSON);
    w.endObject();
    return std::move(w).str();
}

std::string trackReportHost() { return settingValue(reportHostVariable).value_or(ORLIX_REPORT_HOST_DEFAULT); }

Status reportTrackOnce(std::string_view key, std::string_view valueJSON) {
    const std::string body = trackRequestBody(key, valueJSON);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
    };
    // Without a token the request goes out with no Authorization header.
    if (auto token = settingValue(reportTokenVariable)) headers.emplace_back("Authorization", "Bearer " + *token);
    auto response = TRY(platform::platform().network().httpsPost(trackReportHost(), trackReportPath, headers, body,
                                                                 trackReportTimeout));
    // Any status outside 200 to 299 is a failure, so a redirect gives "http_302".
    if (response.status < 200 || response.status > 299) return fail(errorf("http_%d", response.status));
    return ok();
}

void reportWinPEExecutePlan(winPETrackReporter* reporter, std::string_view deviceID, const Error* err) {
    if (reporter == nullptr) return;
    // The same `err` picks the key and fills the map, so the two always agree on the outcome.
    reporter->ReportMap(err ? winPEExecutePlanErrorKey : winPEExecutePlanSuccessKey,
                        OperationTrackValue(deviceID, winPEExecutePlanRemark, err));
}

void waitForTrackReports() {
    InFlight& state = inFlight();
    std::unique_lock lock(state.mu);
    // There is no time limit here, and reports started during the wait extend it.
    state.done.wait(lock, [&] { return state.running == 0; });
}

}  // namespace orlix::service
