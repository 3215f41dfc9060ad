// Failure diagnostics of a WinPE task: the record the result file carries
// after a failure, built from the failed run's stage, journal path, last
// progress and error, plus a snapshot of the process environment and of every
// disk as the storage provider sees it at failure time. Collecting never
// fails: whatever cannot be read is recorded as a text in the record itself,
// because a diagnostics problem must not hide the task's own failure.
// Runs on the task worker; it reads the platform and shares nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/models/response/winpe_task_diagnostics.h"
#include "internal/models/response/winpe_task_progress.h"

namespace orlix::service {

// The parts of a task result the diagnostics read, taken as they were before
// the failure was reported (so Stage is the failing stage, not "failed").
struct winPETaskDiagnosticsInput {
    std::string Stage;
    std::string JournalPath;
    std::optional<models::WinPETaskProgress> LastProgress;
};

// None when `result` or `taskErr` is null. Otherwise FailureStage is the last
// progress record's Stage when that is not blank (else result->Stage),
// JournalPath is trimmed, ErrorChain is flattenErrorChain(taskErr), and the
// runtime snapshot, disks and collection errors are collected afresh.
std::optional<models::WinPETaskDiagnostics> buildWinPETaskDiagnostics(const winPETaskDiagnosticsInput* result,
                                                                      const Error* taskErr);

struct winPETaskRuntimeDiagnostics {
    models::WinPETaskRuntimeSnapshot Runtime;
    std::vector<models::WinPETaskRuntimeDisk> Disks;
    // In this order when several apply: "query working directory: %v",
    // "query executable path: %v", "detect WinPE environment: %v",
    // "query runtime disks: %v" (then Disks is empty).
    std::vector<std::string> Errors;
};

// The process environment and every disk with its partitions and free
// extents. A failed partition query of one disk goes into that disk's
// PartitionQueryError; a disk without a number is listed without partitions.
winPETaskRuntimeDiagnostics collectWinPETaskRuntimeDiagnostics();

// The disk's partitions completed with its visible free extents, in disk
// order, as diagnostics entries.
std::vector<models::WinPETaskRuntimePartition> summarizeWinPETaskRuntimePartitions(
    const engine::DiskInfo& disk, const std::vector<engine::MSFTPartitionInfo>& partitions);

// Every distinct trimmed, non-empty text of the error and everything it
// wraps, depth first, each error before its causes, joined parts in order.
// A repeated text is listed once but its causes are still walked. Empty for
// a null error.
std::vector<std::string> flattenErrorChain(const Error* err);

}  // namespace orlix::service
