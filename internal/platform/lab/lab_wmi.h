// The lab's WMI: namespaces, WQL and query faults, shared by the query
// client and the automation objects' ExecQuery.
#pragma once

#include <string_view>
#include <vector>

#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/wmi_instances.h"
#include "internal/platform/wmi.h"

namespace orlix::lab {

// Checks that the namespace is served and not faulted ("connect" faults).
Status connectNamespace(const LabConfig& config, std::string_view wmiNamespace);

// A provider that hangs, as a failing disk can make it: a "stall" fault for
// this query class (`method` empty) or method holds the call for the fault's
// time, an hour unless it says, and logs provider.stall.
void stallFault(const LabConfig& config, const LabContext& ctx, std::string_view className, std::string_view method);

// Runs one statement in a namespace. SELECT lists are projected: the
// instances hold the listed properties in the listed order (all for "*").
// MSFT_Partition instances keep their partition GUID either way.
Result<std::vector<Instance>> runWql(const LabContext& ctx, const LabContext::ConfigSnapshot& snapshot,
                                     std::string_view wmiNamespace, std::string_view wql);

class LabWmi : public platform::WmiClient {
public:
    explicit LabWmi(LabContext& ctx) : ctx_(ctx) {}
    Result<std::vector<platform::WmiRow>> query(std::string_view wmiNamespace, std::string_view wql) override;

private:
    LabContext& ctx_;
};

}  // namespace orlix::lab
