// End-to-end runs of the orlix-winpe binary on the shared disk lab
// (tests/lab_fixture.h): make a lab from a recipe, write the task the desktop
// client would write from the lab's live layout, run the program as a separate
// process, and read back what it left (result file, journal, images, event log).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/sha256.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/models/request/operation_request.h"
#include "internal/models/response/winpe_task_result.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_file.h"
#include "tests/lab_fixture.h"
#include "tests/mapped_file.h"
#include "tests/test_support.h"

namespace orlix::e2e {

inline constexpr uint64_t MiB = 1024 * 1024;

// Runs a program with its output and errors going to `out` (appended or
// replacing it), without a shell: its exit code, or -1 when it could not run
// or did not exit.
inline int runCaptured(const std::vector<std::string>& argv, const std::filesystem::path& out, bool append = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC),
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A partition as the lab's provider reports it now.
struct LivePartition {
    uint32_t number = 0;
    std::string guid;  // braced lower case
    uint64_t offset = 0;
    uint64_t size = 0;
};

// One entry of a GPT copy read straight from the image bytes.
struct GptCopyEntry {
    bool valid = false;  // header and array CRCs good
    std::optional<uint64_t> firstLba;
    std::optional<uint64_t> lastLba;
};

// The outcome of one program run.
struct RunOutcome {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

class E2ELab : public testlab::Lab {
public:
    explicit E2ELab(std::string_view recipe) : Lab(recipe, "e2e") {}
    explicit E2ELab(const Adopted& adopted) : Lab(adopted) {}

    std::vector<LivePartition> partitions(uint32_t disk = 0) {
        std::vector<LivePartition> out;
        auto parts = engine::QueryPartitionsByDiskNumber(disk);
        EXPECT_TRUE(parts) << (parts ? "" : parts.error().text());
        if (!parts) return out;
        for (const auto& p : *parts)
            out.push_back(
                {p.PartitionNumber.value_or(0), p.Guid.value_or(""), p.Offset.value_or(0), p.Size.value_or(0)});
        return out;
    }
    LivePartition partition(std::string_view guid, uint32_t disk = 0) {
        for (const LivePartition& p : partitions(disk))
            if (p.guid == guid) return p;
        ADD_FAILURE() << "no partition " << guid;
        return {};
    }
    bool hasPartition(std::string_view guid, uint32_t disk = 0) {
        for (const LivePartition& p : partitions(disk))
            if (p.guid == guid) return true;
        return false;
    }

    // The size of the free extent the provider's layout shows at `offset`.
    uint64_t freeExtentAt(uint64_t offset, uint32_t diskNumber = 0) {
        auto d = engine::queryDiskByNumber(diskNumber);
        auto parts = engine::QueryPartitionsByDiskNumber(diskNumber);
        if (d && parts)
            for (const auto& p : engine::CompletePartitions(&*d, *parts))
                if (engine::partitionIsUnallocated(p) && p.Offset == offset) return p.Size.value_or(0);
        ADD_FAILURE() << "no free extent at " << offset;
        return 0;
    }

    // The partition's volume path, "\\?\Volume{...}\".
    std::string volumePath(std::string_view guid) {
        const LivePartition p = partition(guid);
        auto volume = engine::QueryVolumeByPartition(0, p.number);
        if (!volume || !*volume || !(*volume)->Path) return "";
        return *(*volume)->Path;
    }

    struct DiskFacts {
        std::string id, path;
        uint64_t size = 0;
        uint32_t sectorSize = 0;
    };
    DiskFacts disk(uint32_t number = 0) {
        auto disks = engine::QueryAllDisks();
        EXPECT_TRUE(disks);
        if (disks)
            for (const auto& d : *disks)
                if (d.Number == number)
                    return {d.Guid.value_or(""), d.Path.value_or(""), d.Size.value_or(0),
                            std::max(d.LogicalSectorSize.value_or(0), d.PhysicalSectorSize.value_or(0))};
        ADD_FAILURE() << "no disk " << number;
        return {};
    }

    // A system expand task: grow `target` with `bytes` from the partition
    // `sourceGuid`, or from the free extent [freeOffset, freeOffset+freeSize).
    std::string growTask(std::string_view scenario, std::string_view targetGuid, std::string_view sourceGuid,
                         uint64_t bytes, uint64_t freeOffset = 0, uint64_t freeSize = 0) {
        const DiskFacts d = disk();
        const LivePartition t = partition(targetGuid);
        models::BuildOperationPlanRequest req;
        req.Scenario = std::string(scenario);
        auto& r = req.SystemExpand.emplace();
        r.DiskID = d.id;
        r.DiskPath = d.path;
        r.DiskSize = d.size;
        r.DiskSectorSize = d.sectorSize;
        r.DiskNumber = 0;
        r.TargetPartitionNumber = t.number;
        r.TargetPartitionGUID = t.guid;
        r.TargetOffset = t.offset;
        r.TargetSize = t.size;
        if (!sourceGuid.empty()) {
            const LivePartition s = partition(sourceGuid);
            r.SourcePartitionNumber = s.number;
            r.SourcePartitionGUID = s.guid;
            r.SourceOffset = s.offset;
            r.SourceSize = s.size;
        } else {
            r.SourceOffset = freeOffset;
            r.SourceSize = freeSize;
        }
        r.RequestedBytes = bytes;
        return taskJson(req);
    }

    std::string releaseTask(std::string_view guid, uint64_t front, uint64_t back) {
        const DiskFacts d = disk();
        const LivePartition p = partition(guid);
        models::BuildOperationPlanRequest req;
        req.Scenario = "partition_space_release";
        auto& r = req.ReleasePartitionSpace.emplace();
        r.DiskID = d.id;
        r.DiskPath = d.path;
        r.DiskSize = d.size;
        r.DiskSectorSize = d.sectorSize;
        r.DiskNumber = 0;
        r.PartitionNumber = p.number;
        r.PartitionGUID = p.guid;
        r.OriginalOffset = p.offset;
        r.OriginalSize = p.size;
        r.ReleaseFrontBytes = front;
        r.ReleaseBackBytes = back;
        return taskJson(req);
    }

    static std::string taskJson(const models::BuildOperationPlanRequest& req, std::string_view resultPath = "") {
        JsonWriter w(JsonStyle::Indented);
        w.beginObject();
        w.field("type", "operation");
        w.field("version", int64_t{1});
        w.field("createdAt", "2026-12-15T08:00:00Z");
        w.fieldOmitEmpty("resultPath", resultPath);
        w.field("request", req);
        w.endObject();
        return std::move(w).str();
    }

    // Writes the task into the lab folder and runs the program on it.
    RunOutcome run(std::string_view task, std::string_view lang = "en") {
        const std::filesystem::path taskPath = dir() / "task.json";
        writeFileBytes(taskPath, task);
        const std::filesystem::path out = dir() / "run.out";
        RunOutcome r;
        r.exitCode = runCaptured({binary(), "-task", taskPath.string(), "-lang", std::string(lang), "-lab", dir().string(),
                                  "-time-scale", "1000"},
                                 out);
        r.output = readFileBytes(out);
        return r;
    }

    static std::string binary() { return format("%s/winpe/orlix-winpe", orlixBinaryDir()); }

    std::filesystem::path host(std::string_view windowsPath) {
        auto p = machine().hostPath(windowsPath);
        EXPECT_TRUE(p) << (p ? "" : p.error().text());
        return p ? std::filesystem::path(*p) : std::filesystem::path();
    }

    // The result file as parsed JSON text and as a record.
    std::optional<models::WinPETaskResult> result(std::string_view windowsPath = "C:\\Orlix\\operation_result.json") {
        const std::string text = readFileBytes(host(windowsPath));
        auto doc = JsonValue::parse(text);
        if (!doc) {
            ADD_FAILURE() << "result file: " << doc.error().text() << "\n" << text;
            return std::nullopt;
        }
        auto r = models::WinPETaskResult::readJson(*doc);
        if (!r) {
            ADD_FAILURE() << "result file: " << r.error().text();
            return std::nullopt;
        }
        return *r;
    }

    std::string journalText(std::string_view windowsPath = "C:\\Orlix\\operation_journal.json") {
        return readFileBytes(host(windowsPath));
    }
    std::optional<service::OperationJournal> journal(
        std::string_view windowsPath = "C:\\Orlix\\operation_journal.json") {
        auto j = service::validateOperationJournalFilePayload(journalText(windowsPath));
        if (!j) {
            ADD_FAILURE() << "journal: " << j.error().text();
            return std::nullopt;
        }
        return *j;
    }

    std::string imageHash(uint32_t disk = 0) {
        // Mapped, not read: images are tens of MiB, hashed again after every run.
        const MappedFile image(*machine().diskImagePath(disk));
        auto digest = sha256Hex(image.bytes());
        return digest ? *digest : "";
    }

    // The entry with `guid` in the primary (LBA 1) or backup (last LBA) GPT copy.
    GptCopyEntry gptEntry(bool primary, std::string_view guid, uint32_t disk = 0, uint32_t sectorSize = 512) {
        const MappedFile image(*machine().diskImagePath(disk));
        const auto bytes = std::as_bytes(std::span(image.bytes()));
        const uint64_t sectors = bytes.size() / sectorSize;
        const uint64_t lba = primary ? 1 : sectors - 1;
        GptCopyEntry out;
        auto header = gpt::parseHeader(bytes.subspan(lba * sectorSize, sectorSize), lba);
        if (!header) return out;
        const auto array = bytes.subspan(header->partitionEntryLba * sectorSize, header->arrayBytes());
        if (!gpt::checkArray(*header, array)) return out;
        out.valid = true;
        auto wanted = gpt::parseGuid(guid);
        for (const gpt::Entry& e : gpt::parseEntries(array, header->sizeOfPartitionEntry))
            if (e.used() && wanted && e.unique == *wanted) {
                out.firstLba = e.firstLba;
                out.lastLba = e.lastLba;
            }
        return out;
    }

};

// Runs the task and checks the refusal: exit 1, the exact error in the
// result file at `resultPath`, diagnostics, and no byte of the disk changed.
inline void expectRefused(E2ELab& lab, const std::string& task, const std::string& error,
                   std::string_view resultPath = "C:\\Orlix\\operation_result.json") {
    const std::string before = lab.imageHash();
    const RunOutcome run = lab.run(task);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(lab.imageHash(), before) << "the disk changed";
    EXPECT_EQ(lab.countEvents("disk.write"), 0u);
    auto result = lab.result(resultPath);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "failed");
    EXPECT_EQ(result->Stage, "failed");
    EXPECT_EQ(result->Error, error);
    EXPECT_EQ(result->Message, error);
    EXPECT_FALSE(result->OperationExecutionResult) << "no plan reached the executor";
    ASSERT_TRUE(result->Diagnostics);
    ASSERT_FALSE(result->Diagnostics->ErrorChain.empty());
    EXPECT_EQ(result->Diagnostics->ErrorChain.front(), error);
}

// Runs `sgdisk -v` on an image; its whole output.
inline std::string sgdiskVerify(const std::string& image) {
    const std::string out = image + ".sgdisk";
    runCaptured({"sgdisk", "-v", image}, out);
    return readFileBytes(out);
}

}  // namespace orlix::e2e
