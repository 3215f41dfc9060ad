// The machine around the program in a lab: registry keys, environment and
// folders from lab.json; the power tools of X:\Windows\System32 behave as
// lab.json says ("succeed", "fail", "hang"); a successful power request is
// logged and powers the machine off through LabOptions::powerOff. HTTPS
// posts are logged (header names only) and answered from lab.json.
#pragma once

#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/lab_files.h"
#include "internal/platform/system.h"

namespace orlix::lab {

class LabSystem : public platform::System {
public:
    LabSystem(LabContext& ctx, LabFiles& files) : ctx_(ctx), files_(files) {}

    bool registryKeyExists(std::string_view subKey) override;
    std::optional<std::string> environment(std::string_view name) override;
    Result<std::string> localAppDataFolder() override;
    Result<std::string> workingFolder() override;
    Result<std::string> executablePath() override;
    Result<std::string> system32Folder() override;
    Result<platform::ProcessResult> runProgram(std::string_view program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout) override;
    Status exitWindows(uint32_t flags, uint32_t reason) override;
    platform::ProviderBounds providerBounds() override;
    // machine.diskRetryPauseMs when lab.json sets it.
    std::chrono::milliseconds diskRetryPause() override;
    // A lock on instance.lock in the lab folder: one program per lab.
    Result<std::unique_ptr<platform::InstanceLock>> lockSingleInstance() override;

private:
    LabContext& ctx_;
    LabFiles& files_;
};

class LabNetwork : public platform::Network {
public:
    explicit LabNetwork(LabContext& ctx) : ctx_(ctx) {}
    Result<Response> httpsPost(std::string_view host, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                               std::chrono::milliseconds timeout) override;

private:
    LabContext& ctx_;
};

}  // namespace orlix::lab
