// The single entry point of operation planning. A request names a scenario;
// each scenario has a builder that validates the request, finds the request's
// target partition again on the live system (refusing a stale preview) and
// reads the live layout of its disk, then builds the plan against that
// layout. Builders hold no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/models/request/operation_request.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

// What context resolution hands to BuildPlan.
struct operationBuildContext {
    // The request with its Scenario normalized and its scenario request
    // replaced by a checked copy whose DiskNumber is the live disk number.
    models::BuildOperationPlanRequest Request;
    // The live layout of the disk that holds the target, shared by the
    // context and the plan builder for one call.
    std::shared_ptr<const SystemDiskLayout> Layout;
};

// A scenario builder. BuildOperationPlan runs Validate, ResolveContext and
// BuildPlan in that order.
class operationScenarioBuilder {
public:
    virtual ~operationScenarioBuilder() = default;
    virtual Result<models::SystemExpandPlan> BuildPlan(const operationBuildContext& ctx) const = 0;
    virtual std::string Kind() const = 0;
    virtual Result<operationBuildContext> ResolveContext(const models::BuildOperationPlanRequest& req) const = 0;
    virtual Status Validate(const models::BuildOperationPlanRequest& req) const = 0;
};

// The three system expand scenarios, told apart by the source kind they hand
// to the system expand plan builder.
class systemExpandOperationBuilder final : public operationScenarioBuilder {
public:
    systemExpandOperationBuilder(std::string kind, std::string sourceKind)
        : kind(std::move(kind)), sourceKind(std::move(sourceKind)) {}
    Result<models::SystemExpandPlan> BuildPlan(const operationBuildContext& ctx) const override;
    std::string Kind() const override { return kind; }
    Result<operationBuildContext> ResolveContext(const models::BuildOperationPlanRequest& req) const override;
    Status Validate(const models::BuildOperationPlanRequest& req) const override;

    std::string kind;
    std::string sourceKind;
};

class partitionSpaceReleaseOperationBuilder final : public operationScenarioBuilder {
public:
    Result<models::SystemExpandPlan> BuildPlan(const operationBuildContext& ctx) const override;
    std::string Kind() const override;
    Result<operationBuildContext> ResolveContext(const models::BuildOperationPlanRequest& req) const override;
    Status Validate(const models::BuildOperationPlanRequest& req) const override;
};

// The builder of `scenario`; it lives as long as the program.
const operationScenarioBuilder& operationScenarioBuilderFor(models::OperationScenario scenario);

// Builds the plan for a task's request against the live disks. Errors carry
// the texts the result file shows ("scenario is required", "target partition
// preview is stale", ...). Nothing on disk changes.
Result<models::SystemExpandPlan> BuildOperationPlan(const models::BuildOperationPlanRequest& req);

}  // namespace orlix::service
