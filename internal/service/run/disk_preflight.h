// Before a plan's first step: every disk whose table a move will rewrite is
// read and checked as a whole (protective MBR, both GPT copies, their
// placement and entries). A plan that shrinks before it moves would
// otherwise change the disk and only meet a damaged table at the move.
#pragma once

#include "internal/base/error.h"
#include "internal/models/response/system_expand_plan.h"

namespace orlix::service {

// Steps that rewrite the GPT of their disk directly.
bool operationStepRewritesGPT(const models::SystemExpandPlanStep& step);

// Checks each such disk once, reading only. The first problem fails with
// "disk %d failed the GPT check: %w"; a step whose partition cannot be
// found fails with that error as is.
Status checkOperationPlanDisks(const models::SystemExpandPlan& plan);

// The same check for a resumed run, whose partitions are no longer where the
// plan found them: the plan's disk, found by its identifier, when a step
// still to run rewrites its GPT.
Status checkResumedOperationPlanDisk(const models::SystemExpandPlan& plan, size_t firstUnfinished);

}  // namespace orlix::service
