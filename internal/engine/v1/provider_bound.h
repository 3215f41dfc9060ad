// Calls into the storage and BitLocker providers, each within a bound. A
// failing disk can stall the provider for good; the task then ends with an
// error that names the call instead of hanging. The stalled call goes on in
// the background and its late answer is dropped, so what it runs must own
// everything it touches (capture by value).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/detached_thread.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/platform/system.h"
#include "internal/platform/wmi.h"

namespace orlix::engine {

// "0.4 s", "120 s", "6 h": a bound as the messages say it.
std::string boundText(std::chrono::milliseconds bound);

// The bounds of this machine (platform::System::providerBounds).
platform::ProviderBounds providerBounds();

// Runs `call` on a thread of its own and waits for it at most `bound`:
// "<what> did not answer within <bound>[: <detail>]" when it does not.
template <class T>
Result<T> withinBound(std::chrono::milliseconds bound, std::string_view what, std::function<Result<T>()> call,
                      std::string_view detail = "") {
    struct Shared {
        std::mutex mu;
        std::condition_variable done;
        std::optional<Result<T>> result;
    };
    auto shared = std::make_shared<Shared>();
    const bool started = startDetachedThread([shared, call = std::move(call)] {
        Result<T> r = call();
        std::lock_guard lock(shared->mu);
        shared->result.emplace(std::move(r));
        shared->done.notify_all();
    });
    if (!started) return fail(errorf("%s: no thread to run it on", what));
    std::unique_lock lock(shared->mu);
    if (!shared->done.wait_for(lock, bound, [&] { return shared->result.has_value(); }))
        return fail(
            errorf("%s did not answer within %s%s%s", what, boundText(bound), detail.empty() ? "" : ": ", detail));
    return std::move(*shared->result);
}

// A WQL query through the WMI query client, within the query bound. A query
// that does not finish is an error, never a shorter list.
Result<std::vector<platform::WmiRow>> boundedWmiQuery(std::string_view wmiNamespace, std::string_view wql);

}  // namespace orlix::engine
