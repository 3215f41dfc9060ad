#include "internal/platform/lab/lab_system.h"

#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/lab/host_lock.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace {

// Turns "\SOFTWARE\Foo \" into "SOFTWARE\Foo"; both sides of a comparison go through it, so
// separators and blanks at the ends do not matter.
std::string registryKeyForm(std::string_view key) {
    std::string k = winpath::fromSlash(key);
    while (!k.empty() && (k.front() == '\\' || k.front() == ' ')) k.erase(k.begin());
    while (!k.empty() && (k.back() == '\\' || k.back() == ' ')) k.pop_back();
    return k;
}

// Joined without quotes, as text to read only: {"a b", "c"} and {"a", "b c"} give the same line.
std::string joinArgs(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

}  // namespace

bool LabSystem::registryKeyExists(std::string_view subKey) {
    auto config = ctx_.config();
    if (!config) return false;
    std::string want = registryKeyForm(subKey);
    // Only a listed key itself matches; listing A\B does not make A exist.
    for (const std::string& k : config->machine.registryKeys)
        if (equalFold(registryKeyForm(k), want)) return true;
    return false;
}

std::optional<std::string> LabSystem::environment(std::string_view name) {
    auto config = ctx_.config();
    if (!config) return std::nullopt;
    for (const auto& [k, v] : config->machine.environment)
        if (equalFold(k, name)) return v;
    return std::nullopt;
}

Result<std::string> LabSystem::localAppDataFolder() {
    LabConfig config = TRY(ctx_.config());
    if (!config.machine.localAppData.empty()) return config.machine.localAppData;
    if (auto v = environment("LOCALAPPDATA"); v && !v->empty()) return *v;
    return fail(Error::make("SHGetKnownFolderPath LocalAppData: The system cannot find the file specified. (2)"));
}

Result<std::string> LabSystem::workingFolder() {
    LabConfig config = TRY(ctx_.config());
    // The default is the same one mapPath in lab_paths.cpp uses for rooted and drive-relative
    // paths; change both together, or such paths resolve against another folder than the one
    // reported here.
    return config.machine.workingFolder.empty() ? std::string("X:\\windows\\system32") : config.machine.workingFolder;
}

Result<std::string> LabSystem::executablePath() {
    LabConfig config = TRY(ctx_.config());
    return config.machine.executablePath.empty() ? std::string("X:\\Windows\\System32\\orlix-winpe.exe")
                                                 : config.machine.executablePath;
}

Result<std::string> LabSystem::system32Folder() {
    // An unset or empty variable ends in X:\Windows\System32, and so does an unreadable lab.json,
    // which environment reports as nullopt.
    std::string root = environment("SystemRoot").value_or("");
    if (root.empty()) root = "X:\\Windows";
    return winpath::join({root, "System32"});
}

Result<platform::ProcessResult> LabSystem::runProgram(std::string_view program, const std::vector<std::string>& args,
                                                      std::chrono::milliseconds timeout) {
    LabConfig config = TRY(ctx_.config());
    // Looked up through the lab's files, so a program on a locked or RAW volume is reported as not
    // found too.
    auto found = files_.stat(program);
    if (!found || found->kind == platform::FileKind::Directory)
        return fail(errorf("CreateProcess %s: The system cannot find the file specified. (2)", program));
    std::string name = winpath::base(program);
    std::string behaviour;
    // Tools are matched by file name without regard to case, whatever their folder; with several
    // matches the last one wins.
    for (const auto& [tool, how] : config.machine.powerTools)
        if (equalFold(tool, name)) behaviour = how;
    ctx_.event("process.start", {{"program", std::string(program)}, {"args", joinArgs(args)}});
    platform::ProcessResult r;
    if (behaviour == "succeed") {
        // The exit is logged first, because powerOff can run the handler from LabOptions.
        ctx_.event("process.exit", {{"program", name}, {"exitCode", uint64_t{0}}});
        ctx_.powerOff(name + " " + joinArgs(args));
        return r;
    }
    if (behaviour == "fail") {
        r.exitCode = 1;
        ctx_.event("process.exit", {{"program", name}, {"exitCode", uint64_t{1}}});
        return r;
    }
    if (behaviour == "hang") {
        // The tool never exits; the lab answers at once instead of waiting.
        r.outcome = platform::ProcessOutcome::TimedOut;
        ctx_.event("process.timeout", {{"program", name}, {"timeoutMs", static_cast<int64_t>(timeout.count())}});
        return r;
    }
    // Reached by a program that exists but has no listed behaviour, or one other than the three
    // above.
    return fail(errorf("CreateProcess %s: %s is not a valid Win32 application. (193)", program, name));
}

platform::ProviderBounds LabSystem::providerBounds() {
    platform::ProviderBounds bounds;
    auto config = ctx_.config();
    // One number sets all three bounds; without it, or without a readable lab.json, the defaults
    // stay.
    if (config && config->machine.providerBoundMs)
        bounds.query = bounds.method = bounds.resize = std::chrono::milliseconds(*config->machine.providerBoundMs);
    return bounds;
}

std::chrono::milliseconds LabSystem::diskRetryPause() {
    auto config = ctx_.config();
    if (config && config->machine.diskRetryPauseMs) return std::chrono::milliseconds(*config->machine.diskRetryPauseMs);
    return platform::System::diskRetryPause();
}

Status LabSystem::exitWindows(uint32_t flags, uint32_t reason) {
    LabConfig config = TRY(ctx_.config());
    ctx_.event("exitWindows", {{"flags", uint64_t{flags}}, {"reason", uint64_t{reason}}});
    // Succeeds only on this exact word; an empty setting is refused like any other.
    if (config.machine.exitWindows != "succeed")
        return fail(Error::make("ExitWindowsEx: A required privilege is not held by the client. (1314)"));
    ctx_.powerOff(format("ExitWindowsEx %d", flags));
    return ok();
}

namespace {

struct LabInstanceLock : platform::InstanceLock {
    explicit LabInstanceLock(HostLock l) : lock(std::move(l)) {}
    HostLock lock;
};

}  // namespace

Result<std::unique_ptr<platform::InstanceLock>> LabSystem::lockSingleInstance() {
    HostLock lock = TRY(HostLock::acquire((std::filesystem::path(ctx_.dir()) / "instance.lock").string()));
    return std::unique_ptr<platform::InstanceLock>(std::make_unique<LabInstanceLock>(std::move(lock)));
}

Result<platform::Network::Response> LabNetwork::httpsPost(
    std::string_view host, std::string_view path, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string_view body, std::chrono::milliseconds timeout) {
    LabConfig config = TRY(ctx_.config());
    // One "Name: value" line per header; a bearer token never reaches the log.
    std::string lines;
    for (const auto& [k, v] : headers) {
        std::string value = v;
        // The value is masked whatever its scheme: "Bearer abc" is logged as "Bearer ***" and
        // "Basic abc" as "***".
        if (equalFoldAscii(trimSpace(k), "Authorization"))
            value = equalFoldAscii(trimSpace(v).substr(0, 7), "Bearer ") ? "Bearer ***" : "***";
        lines += (lines.empty() ? "" : "\n") + k + ": " + value;
    }
    ctx_.event("https.post", {{"method", std::string("POST")},
                              {"url", std::string("https://").append(host).append(path)},
                              {"host", std::string(host)},
                              {"path", std::string(path)},
                              {"headers", lines},
                              {"timeoutMs", static_cast<int64_t>(timeout.count())},
                              {"body", std::string(body)}});
    // A configured error wins over the configured status and body; the request is in the log by
    // then.
    if (!config.machine.network.error.empty())
        return fail(errorf("WinHttpSendRequest %s: %s", host, config.machine.network.error));
    return Response{config.machine.network.status, config.machine.network.body};
}

}  // namespace orlix::lab
