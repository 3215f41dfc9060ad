#include "internal/service/plan/operation.h"

#include "internal/base/format.h"
#include "internal/service/plan/operation_validation.h"
#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/planning_text.h"
#include "internal/service/plan/release_partition_space_plan.h"
#include "internal/service/plan/system_expand_plan.h"

namespace orlix::service {

using models::BuildOperationPlanRequest;
using models::SystemExpandPlan;

namespace {

// Reads the live layout of the disk that holds the request's target partition
// and turns "not found" into the stale preview refusal.
Result<SystemDiskLayout> resolveTargetLayout(const PartitionRef& target) {
    const systemExpandPartitionSnapshot snapshot{"target", target};
    auto layout = querySystemExpandTargetDiskLayoutByPartitionSnapshot(snapshot);
    if (!layout) {
        if (layout.error().is(errSystemExpandPartitionNotFound))
            return fail(Error::make("target partition preview is stale"));
        return fail(layout.error());
    }
    if (!layout->Disk || !layout->Disk->Number) return fail(Error::make("matched target disk number is empty"));
    // Nothing on such a disk can change; found now, before the first step
    // writes, instead of at a move's first chunk after a shrink.
    const engine::DiskInfo& disk = *layout->Disk;
    if (disk.IsReadOnly.value_or(false))
        return fail(errorf("disk %d is read-only (the storage provider reports IsReadOnly true): nothing on it can be "
                           "changed; make it writable in Windows and restart into the task again",
                           *disk.Number));
    if (disk.IsOffline.value_or(false))
        return fail(errorf("disk %d is offline (the storage provider reports IsOffline true): nothing on it can be "
                           "changed; bring it online in Windows and restart into the task again",
                           *disk.Number));
    return layout;
}

}  // namespace

// Tests presence only; the values inside the request are checked in ResolveContext.
Status systemExpandOperationBuilder::Validate(const BuildOperationPlanRequest& req) const {
    if (!req.SystemExpand) return fail(errorf("systemExpand request is required for scenario %q", kind));
    return ok();
}

// Works on a copy, so the caller's request stays as it was. Target fields are checked before
// source fields: when both are wrong, the error names the target.
Result<operationBuildContext> systemExpandOperationBuilder::ResolveContext(const BuildOperationPlanRequest& req) const {
    // The optional is dereferenced on the next line, so it is tested here too and does not depend
    // on Validate having run.
    if (!req.SystemExpand) return fail(errorf("systemExpand request is required for scenario %q", kind));
    models::SystemExpandOperationRequest copy = *req.SystemExpand;
    const PartitionRef target = copy.Target();
    TRY(validateNamedPartitionOperationStableFields("target", target));
    // An unallocated extent has no partition number or GUID, so it gets its own check. The other
    // source kinds name a real partition. Either way only the fields are checked here; the source
    // is not looked up.
    if (sourceKind == models::SourceKindUnallocated) {
        TRY(validateNamedUnallocatedSnapshotStableFields("source", copy.Source()));
    } else {
        TRY(validateNamedPartitionOperationStableFields("source", copy.Source()));
    }

    SystemDiskLayout layout = TRY(resolveTargetLayout(target));

    // From here on the request's disk number is the live one, whatever the
    // desktop client recorded.
    copy.DiskNumber = *layout.Disk->Number;
    operationBuildContext ctx;
    ctx.Request.Scenario = req.Scenario;
    ctx.Request.SystemExpand = std::move(copy);
    ctx.Request.ReleasePartitionSpace = req.ReleasePartitionSpace;
    // The layout is moved from here, so the disk number has to be read from it before this line.
    // Pointing to const lets copies of the context share one layout that BuildPlan cannot alter.
    ctx.Layout = std::make_shared<const SystemDiskLayout>(std::move(layout));
    return ctx;
}

Result<SystemExpandPlan> systemExpandOperationBuilder::BuildPlan(const operationBuildContext& ctx) const {
    if (!ctx.Request.SystemExpand) return fail(errorf("systemExpand request is required for scenario %q", kind));
    return buildSystemExpandPlanFromLayout(sourceKind, ctx.Layout.get(), *ctx.Request.SystemExpand);
}

std::string partitionSpaceReleaseOperationBuilder::Kind() const {
    return std::string(models::ScenarioPartitionSpaceRelease);
}

Status partitionSpaceReleaseOperationBuilder::Validate(const BuildOperationPlanRequest& req) const {
    if (!req.ReleasePartitionSpace)
        return fail(
            errorf("releasePartitionSpace request is required for scenario %q", models::ScenarioPartitionSpaceRelease));
    return ok();
}

// Follows the same path as the system expand builder, but with no source to check, since the
// partition gives up its own space.
Result<operationBuildContext> partitionSpaceReleaseOperationBuilder::ResolveContext(
    const BuildOperationPlanRequest& req) const {
    if (!req.ReleasePartitionSpace) return fail(Error::make("releasePartitionSpace request is required"));
    models::ReleasePartitionSpaceRequest copy = *req.ReleasePartitionSpace;
    const PartitionRef target = copy.Partition();
    TRY(validateNamedPartitionOperationStableFields("target", target));
    SystemDiskLayout layout = TRY(resolveTargetLayout(target));

    copy.DiskNumber = *layout.Disk->Number;
    operationBuildContext ctx;
    ctx.Request.Scenario = req.Scenario;
    ctx.Request.SystemExpand = req.SystemExpand;
    ctx.Request.ReleasePartitionSpace = std::move(copy);
    ctx.Layout = std::make_shared<const SystemDiskLayout>(std::move(layout));
    return ctx;
}

Result<SystemExpandPlan> partitionSpaceReleaseOperationBuilder::BuildPlan(const operationBuildContext& ctx) const {
    if (!ctx.Request.ReleasePartitionSpace) return fail(Error::make("releasePartitionSpace request is required"));
    // The raw pointer is valid for the whole call because ctx keeps the layout alive. An empty
    // pointer is refused by the plan function.
    return buildReleasePartitionSpacePlanFromLayout(ctx.Layout.get(), *ctx.Request.ReleasePartitionSpace);
}

// The builders are function-local statics: the first call constructs all four, whichever scenario
// it asks for, and the language makes that construction thread-safe. The returned references stay
// valid between calls.
const operationScenarioBuilder& operationScenarioBuilderFor(models::OperationScenario scenario) {
    using models::OperationScenario;
    static const systemExpandOperationBuilder expandPartition{std::string(models::ScenarioSystemExpandPartition),
                                                              std::string(models::SourceKindPartition)};
    static const systemExpandOperationBuilder expandUnallocated{std::string(models::ScenarioSystemExpandUnallocated),
                                                                std::string(models::SourceKindUnallocated)};
    static const systemExpandOperationBuilder expandMigration{
        std::string(models::ScenarioSystemExpandPartitionMigration), std::string(models::SourceKindPartitionMigration)};
    static const partitionSpaceReleaseOperationBuilder release;
    switch (scenario) {
        case OperationScenario::SystemExpandPartition: return expandPartition;
        case OperationScenario::SystemExpandUnallocated: return expandUnallocated;
        case OperationScenario::SystemExpandPartitionMigration: return expandMigration;
        case OperationScenario::PartitionSpaceRelease: return release;
    }
    return expandPartition;  // not reached: the switch names every scenario
}

Result<SystemExpandPlan> BuildOperationPlan(const BuildOperationPlanRequest& req) {
    // A missing scenario and an unknown one get different errors: a text of only spaces gives
    // "scenario is required", while a text without a matching scenario value is quoted back as
    // unsupported.
    if (trimSpace(req.Scenario.text()).empty()) return fail(Error::make("scenario is required"));
    const std::optional<models::OperationScenario> scenario = req.Scenario.value();
    if (!scenario) return fail(errorf("unsupported operation scenario %q", req.Scenario.text()));
    const operationScenarioBuilder& builder = operationScenarioBuilderFor(*scenario);
    TRY(builder.Validate(req));
    BuildOperationPlanRequest normalizedRequest = req;
    // Stores the parsed value in place of the client's text, so the later stages see one spelling
    // of the scenario.
    normalizedRequest.Scenario = *scenario;
    operationBuildContext ctx = TRY(builder.ResolveContext(normalizedRequest));
    return builder.BuildPlan(ctx);
}

}  // namespace orlix::service
