// The machine around the program: registry probes, environment, well-known
// folders, starting programs, power requests, and the clocks and random
// source. Replaceable so tests can run on a lab machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace orlix::platform {

enum class ProcessOutcome { Exited, TimedOut };

struct ProcessResult {
    ProcessOutcome outcome = ProcessOutcome::Exited;
    uint32_t exitCode = 0;
};

// How long a call into the storage or BitLocker provider may take before the
// task gives up on it: queries and quick methods answer in seconds on a sound
// disk; a Resize of NTFS moves files and may take hours on a full volume.
struct ProviderBounds {
    std::chrono::milliseconds query = std::chrono::minutes(2);
    std::chrono::milliseconds method = std::chrono::minutes(2);
    std::chrono::milliseconds resize = std::chrono::hours(6);
};

// Held by the one copy of the program that may run on a machine, for as long
// as it lives; the system releases it when the process ends, however it ends.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

// Another process holds the machine's instance lock.
const Error& errAnotherInstance();

class System {
public:
    virtual ~System() = default;
    // HKEY_LOCAL_MACHINE\<subKey> exists and can be opened for reading.
    virtual bool registryKeyExists(std::string_view subKey) = 0;
    virtual std::optional<std::string> environment(std::string_view name) = 0;
    virtual Result<std::string> localAppDataFolder() = 0;
    virtual Result<std::string> workingFolder() = 0;
    virtual Result<std::string> executablePath() = 0;
    virtual Result<std::string> system32Folder() = 0;
    // Starts `program` with a hidden window and waits up to `timeout`.
    virtual Result<ProcessResult> runProgram(std::string_view program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout) = 0;
    // Enables SeShutdownPrivilege and calls ExitWindowsEx(flags, reason).
    virtual Status exitWindows(uint32_t flags, uint32_t reason) = 0;
    // The real machine's bounds; a simulated one may shorten them.
    virtual ProviderBounds providerBounds() { return {}; }
    // The pause between tries of a disk transfer that failed: long enough for
    // a drive to recover; a simulated disk may answer at once.
    virtual std::chrono::milliseconds diskRetryPause() { return std::chrono::milliseconds(200); }
    // The machine's one-copy lock: errAnotherInstance() (wrapped, with what
    // holds it where the system can say) while another process holds it.
    virtual Result<std::unique_ptr<InstanceLock>> lockSingleInstance();
};

class Network {
public:
    virtual ~Network() = default;
    struct Response {
        int status = 0;
        std::string body;
    };
    virtual Result<Response> httpsPost(std::string_view host, std::string_view path,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view body, std::chrono::milliseconds timeout) = 0;
};

}  // namespace orlix::platform
