// What the result file carries after a failed WinPE task: where and why the
// run stopped, and what the process and the disks looked like at that moment.
// Optional numbers are left out of JSON when absent and written when 0, so a
// reader can tell "unknown" from "zero"; texts and lists are left out when
// empty. Key spellings are fixed by the desktop client ("inWinpe", "diskId",
// "partitionGuid").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/models/response/winpe_task_progress.h"

namespace orlix {
class JsonWriter;
class JsonValue;
}  // namespace orlix

namespace orlix::models {

// The process environment at failure time.
struct WinPETaskRuntimeSnapshot {
    std::optional<bool> InWinPE;  // written also when false; absent when unknown
    std::string WorkingDirectory;
    std::string ExecutablePath;
    std::string SystemRoot;
    std::string TempDirectory;

    static constexpr std::string_view kJsonTypeName = "models.WinPETaskRuntimeSnapshot";

    bool operator==(const WinPETaskRuntimeSnapshot&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<WinPETaskRuntimeSnapshot> readJson(const JsonValue& v);
};

// One partition, or one free extent (IsUnallocated), of a runtime disk.
struct WinPETaskRuntimePartition {
    std::optional<uint32_t> PartitionNumber;
    std::string PartitionGUID;
    std::optional<uint64_t> Offset;
    std::optional<uint64_t> Size;
    bool IsUnallocated = false;
    std::string DriveLetter;  // "D:", upper case with a colon
    std::string VolumePath;

    static constexpr std::string_view kJsonTypeName = "models.WinPETaskRuntimePartition";

    bool operator==(const WinPETaskRuntimePartition&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<WinPETaskRuntimePartition> readJson(const JsonValue& v);
};

// One disk as the storage provider sees it at failure time.
struct WinPETaskRuntimeDisk {
    std::optional<uint32_t> DiskNumber;
    std::string DiskID;  // the disk's Guid, else its UniqueId
    std::string DiskPath;
    std::optional<uint64_t> DiskSize;
    std::optional<uint32_t> DiskSectorSize;  // the larger of logical and physical
    std::string PartitionStyle;
    std::string PartitionQueryError;  // set instead of Partitions when that query failed
    std::vector<WinPETaskRuntimePartition> Partitions;

    static constexpr std::string_view kJsonTypeName = "models.WinPETaskRuntimeDisk";

    bool operator==(const WinPETaskRuntimeDisk&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<WinPETaskRuntimeDisk> readJson(const JsonValue& v);
};

// The result file's "diagnostics".
struct WinPETaskDiagnostics {
    std::string FailureStage;
    std::string JournalPath;
    std::vector<std::string> ErrorChain;  // every distinct text of the error chain, outermost first
    std::optional<WinPETaskProgress> LastProgress;
    std::optional<WinPETaskRuntimeSnapshot> Runtime;
    std::vector<WinPETaskRuntimeDisk> RuntimeDisks;
    std::vector<std::string> CollectionErrors;  // what could not be collected, and why

    static constexpr std::string_view kJsonTypeName = "models.WinPETaskDiagnostics";

    bool operator==(const WinPETaskDiagnostics&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<WinPETaskDiagnostics> readJson(const JsonValue& v);
};

}  // namespace orlix::models
