// HTTPS POST over WinHTTP: certificate checks stay on, redirects are
// followed (never from HTTPS to HTTP), and one deadline covers the whole
// exchange. WinHTTP's own time-outs apply per phase and not every stack
// honours them in every phase (a TLS peer that never answers its handshake
// may block a call for good), so the exchange runs on a worker of its own
// and the caller stops waiting at the deadline.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/base/detached_thread.h"
#include "internal/base/format.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET h) : handle_(h) {}
    ~InternetHandle() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 1 (0 would mean "never").
int remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 1, INT32_MAX));
}

Status setTimeouts(HINTERNET handle, Clock::time_point deadline, std::string_view url) {
    const int ms = remaining(deadline);
    if (!WinHttpSetTimeouts(handle, ms, ms, ms, ms)) return fail(lastOsError("WinHttpSetTimeouts", url));
    return ok();
}

// Header texts go into the request as "name: value" lines: a line break in
// either would add a header of its own, so it is refused.
bool headerTextIsSafe(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// The host may carry a port ("example.com:8443", "[::1]:8443").
bool hostIsSafe(std::string_view host) {
    return !host.empty() && host.find_first_of("/\\@?# \t\r\n") == std::string_view::npos;
}

// What the caller and the exchange worker share; whoever leaves last frees it.
struct Exchange {
    std::mutex mu;
    std::condition_variable done;
    std::optional<Result<Network::Response>> result;
};

class WindowsNetwork final : public Network {
public:
    Result<Response> httpsPost(std::string_view host, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                               std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        auto exchange = std::make_shared<Exchange>();
        auto work = [exchange, host = std::string(host), path = std::string(path), headers, body = std::string(body),
                     deadline] {
            Result<Response> r = post(host, path, headers, body, deadline);
            std::lock_guard lock(exchange->mu);
            exchange->result = std::move(r);
            exchange->done.notify_all();
        };
        if (!startDetachedThread(std::move(work))) return fail(errorf("start HTTPS worker: no thread"));
        std::unique_lock lock(exchange->mu);
        // A little past the deadline, so WinHTTP's own time-out is the one
        // reported whenever it fires.
        if (!exchange->done.wait_until(lock, deadline + std::chrono::milliseconds(500),
                                       [&] { return exchange->result.has_value(); })) {
            return fail(osError("WinHttpReceiveResponse", ERROR_WINHTTP_TIMEOUT,
                                std::string("https://").append(host).append(path)));
        }
        return std::move(*exchange->result);
    }

private:
    static Result<Response> post(std::string_view host, std::string_view path,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view body, Clock::time_point deadline) {
        const std::string url = std::string("https://").append(host).append(path);
        if (!hostIsSafe(host)) return fail(errorf("invalid host %q", host));
        if (!path.starts_with("/")) return fail(errorf("invalid request path %q", path));
        if (body.size() > UINT32_MAX) return fail(Error::make("request body is too large"));

        std::wstring wideUrl = TRY(toWide(url));
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return fail(lastOsError("WinHttpCrackUrl", url));
        const std::wstring hostName(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
        object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

        InternetHandle session(WinHttpOpen(L"Orlix", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) {
            // Systems before 8.1 know only the default proxy setting.
            InternetHandle fallback(WinHttpOpen(L"Orlix", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                                WINHTTP_NO_PROXY_BYPASS, 0));
            if (!fallback) return fail(lastOsError("WinHttpOpen"));
            return send(fallback.get(), hostName, parts.nPort, object, headers, body, deadline, url);
        }
        return send(session.get(), hostName, parts.nPort, object, headers, body, deadline, url);
    }

    static Result<Response> send(HINTERNET session, const std::wstring& host, INTERNET_PORT port,
                                 const std::wstring& object,
                                 const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                                 Clock::time_point deadline, const std::string& url) {
        TRY(setTimeouts(session, deadline, url));
        InternetHandle connection(WinHttpConnect(session, host.c_str(), port, 0));
        if (!connection) return fail(lastOsError("WinHttpConnect", url));
        InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", object.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE));
        if (!request) return fail(lastOsError("WinHttpOpenRequest", url));

        std::wstring headerLines;
        for (const auto& [name, value] : headers) {
            if (name.empty() || !headerTextIsSafe(name) || !headerTextIsSafe(value) ||
                name.find(':') != std::string::npos) {
                return fail(errorf("invalid request header %q", name));
            }
            headerLines += TRY(toWide(std::string(name).append(": ").append(value).append("\r\n")));
        }
        if (!headerLines.empty() &&
            !WinHttpAddRequestHeaders(request.get(), headerLines.c_str(), static_cast<DWORD>(headerLines.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return fail(lastOsError("WinHttpAddRequestHeaders", url));
        }

        TRY(setTimeouts(request.get(), deadline, url));
        const auto length = static_cast<DWORD>(body.size());
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()), length,
                                length, 0)) {
            return fail(lastOsError("WinHttpSendRequest", url));
        }
        TRY(setTimeouts(request.get(), deadline, url));
        if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(lastOsError("WinHttpReceiveResponse", url));

        DWORD status = 0;
        DWORD statusSize = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
            return fail(lastOsError("WinHttpQueryHeaders", url));
        }

        // Only the status counts; the body is left unread and goes with the
        // request handle.
        Response response;
        response.status = static_cast<int>(status);
        return response;
    }
};

}  // namespace

std::unique_ptr<Network> makeNetwork() { return std::make_unique<WindowsNetwork>(); }

}  // namespace orlix::platform::windows
