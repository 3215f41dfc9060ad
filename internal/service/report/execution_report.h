// The execution report: one short event posted to the reporting endpoint
// after every task run, success or failure. A failure report carries the
// disk inventory as it is after the failure.
//
// Nothing here reaches the user or the task result. The payload (and the
// inventory inside it) is built on the caller's thread; the POST runs on a
// detached worker that nothing waits for, with one attempt of at most 8
// seconds; a failed send is only written to standard output.
//
// Settings: the endpoint host is ORLIX_REPORT_HOST from the machine's
// environment, else the build's default; the bearer token is
// ORLIX_REPORT_TOKEN from the machine's environment and is never logged,
// printed or put into the payload.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "internal/base/error.h"
#include "internal/service/inventory/all_disks_response.h"

namespace orlix::service {

inline constexpr std::string_view trackReportPath = "/api/client/track";
inline constexpr std::chrono::milliseconds trackReportTimeout{8000};
inline constexpr std::string_view winPEExecutePlanRemark = "在 WinPE 中执行磁盘操作计划";
inline constexpr std::string_view winPEExecutePlanSuccessKey = "WinPEExecutePlan_success";
inline constexpr std::string_view winPEExecutePlanErrorKey = "WinPEExecutePlan_error";
inline constexpr std::string_view reportHostVariable = "ORLIX_REPORT_HOST";
inline constexpr std::string_view reportTokenVariable = "ORLIX_REPORT_TOKEN";

// One payload value: null, a text, or the disk inventory.
struct TrackValueItem {
    std::variant<std::monostate, std::string, AllDisksResponse> value;

    void writeJson(JsonWriter& w) const;
};
// The payload; std::map keeps the keys in ascending byte order when encoded.
using TrackValueMap = std::map<std::string, TrackValueItem>;

// The payload compact JSON text; empty for an absent map.
std::string encodeTrackValue(const std::optional<TrackValueMap>& value);

// "status" "success", "device_id", "remark"; after a failure "status"
// "failed", "error_msg", and "disk_info" (the inventory, or null with
// "disk_info_error" when it cannot be taken).
TrackValueMap OperationTrackValue(std::string_view deviceID, std::string_view remark, const Error* operationErr);

// The disk inventory hook; bound to GetAllDisksWithPartitions. Replace it
// only before any report is made (tests use TrackDiskInfoOverride).
using TrackDiskInfoHook = std::function<Result<AllDisksResponse>()>;
Result<AllDisksResponse> getTrackDiskInfo();
// Installs `hook` (null restores the default) and gives the previous one.
TrackDiskInfoHook setTrackDiskInfoHook(TrackDiskInfoHook hook);

class TrackDiskInfoOverride {
public:
    explicit TrackDiskInfoOverride(TrackDiskInfoHook hook) : previous_(setTrackDiskInfoHook(std::move(hook))) {}
    ~TrackDiskInfoOverride() { setTrackDiskInfoHook(std::move(previous_)); }
    TrackDiskInfoOverride(const TrackDiskInfoOverride&) = delete;
    TrackDiskInfoOverride& operator=(const TrackDiskInfoOverride&) = delete;

private:
    TrackDiskInfoHook previous_;
};

// Anything that can send a payload under a key.
class winPETrackReporter {
public:
    virtual ~winPETrackReporter() = default;
    virtual void ReportMap(std::string_view key, const std::optional<TrackValueMap>& value) = 0;
};

// The reporter the runner uses. It holds no state.
class Track final : public winPETrackReporter {
public:
    // Encodes `value` and hands it to Report.
    void ReportMap(std::string_view key, const std::optional<TrackValueMap>& value) override;
    // Trims `key`; a blank key sends nothing. Otherwise starts a detached
    // worker that runs reportTrackOnce and returns at once.
    void Report(std::string_view key, std::string valueJSON);
};

// The request body: {"key": key, "value": valueJSON}, "value" left out when
// `valueJSON` is blank (it is sent untrimmed otherwise).
std::string trackRequestBody(std::string_view key, std::string_view valueJSON);

// The endpoint host: ORLIX_REPORT_HOST when set and not blank, else the
// build's default.
std::string trackReportHost();

// One POST of the report; a transport error (the time-out included) is
// returned, and a final status outside 200-299 gives "http_%d".
Status reportTrackOnce(std::string_view key, std::string_view valueJSON);

// The runner's report hook: nothing without a reporter; otherwise the
// payload with the WinPE remark under "WinPEExecutePlan_error" or
// "WinPEExecutePlan_success".
void reportWinPEExecutePlan(winPETrackReporter* reporter, std::string_view deviceID, const Error* err);

// Blocks until every report worker started so far has ended. Only for tests
// and for runs on a lab, whose machine must outlive its senders.
void waitForTrackReports();

}  // namespace orlix::service
