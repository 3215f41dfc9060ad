// The WMI scripting object model of the lab, reached by late-bound calls as
// on Windows: SWbemLocator → ConnectServer → ExecQuery → _NewEnum → next →
// instance; on an MSFT_Partition instance Methods_ → Item → InParameters →
// SpawnInstance_, and ExecMethod_ for Resize, GetSupportedSize and
// DeleteObject. Objects are created only on a thread that initialised the
// runtime, like the real one demands.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/platform/automation.h"
#include "internal/platform/lab/lab_context.h"

namespace orlix::lab {

class LabAutomation : public platform::Automation {
public:
    explicit LabAutomation(LabContext& ctx) : ctx_(ctx) {}
    Result<platform::ComInit> initialize() override;
    void uninitialize() override;
    Result<std::shared_ptr<platform::AutomationObject>> createObject(std::string_view progId) override;

private:
    LabContext& ctx_;
    std::mutex mu_;
    std::map<std::thread::id, int> initialized_;
};

// DISP_E_UNKNOWNNAME as the lab reports it.
Error unknownName(std::string_view name);

}  // namespace orlix::lab
