// Shared pieces of the journal tests: a lab with a C: volume to write on, a
// sample plan, independent checks of a journal file, and a file system that
// forwards to the lab and breaks one chosen call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/sha256.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "tests/service/lab_fixture.h"
#include "tests/test_support.h"

namespace orlix::service::testing {

inline constexpr const char* kJournalRecipe = R"({ "disks": [ { "size": "64MiB", "partitions": [
    { "type": "basic", "size": "32MiB", "content": "none",
      "volume": { "letter": "C", "usedBytes": "1MiB", "windows": true } } ] } ] })";
inline constexpr const char* kJournalPath = R"(C:\Orlix\operation_journal.json)";

// A plan that grows partition 3 (the target) with unallocated space after
// moving partition 4 out of the way. The extend step acts on the target
// exactly as the plan records it; texts carry characters that the writer
// escapes.
inline models::SystemExpandPlan sampleJournalPlan() {
    constexpr uint64_t MiB = 1048576, GiB = 1073741824;
    models::SystemExpandPlan p;
    p.DiskID = "{11111111-2222-3333-4444-555555555555}";
    p.DiskPath = R"(\\?\scsi#disk&ven_lab#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})";
    p.DiskSize = 64 * GiB;
    p.DiskSectorSize = 4096;
    p.TargetPartitionNumber = 3;
    p.TargetPartitionGUID = "{aaaaaaaa-0000-4000-8000-000000000003}";
    p.TargetOffset = 200 * MiB;
    p.TargetSize = 30 * GiB;
    p.TargetDriveLetter = "C:";
    p.SourceKind = "unallocated";
    p.SourceOffset = 40 * GiB;
    p.SourceSize = 10 * GiB;
    p.RequestedBytes = 10 * GiB;
    p.ActualBytes = 10 * GiB - MiB;
    p.Warnings = {"recovery partition <WinRE> & tools move right"};

    models::SystemExpandPlanStep move;
    move.Index = 1;
    move.Type = "move_partition_right";
    move.Description = "Move <recovery> right";
    move.Status = "pending";
    move.SourceKind = "unallocated";
    move.TargetKind = "partition";
    move.DiskID = p.DiskID;
    move.DiskPath = p.DiskPath;
    move.DiskSize = p.DiskSize;
    move.DiskSectorSize = p.DiskSectorSize;
    move.PartitionNumber = 4;
    move.PartitionGUID = "{bbbbbbbb-0000-4000-8000-000000000004}";
    move.Direction = "right";
    move.MoveOffsetBytes = static_cast<int64_t>(10 * GiB);
    move.ExpectedOriginalOffset = 30 * GiB + 200 * MiB;
    move.ExpectedOriginalSize = 800 * MiB;
    move.ExpectedFinalOffset = move.ExpectedOriginalOffset + 10 * GiB;
    move.ExpectedFinalSize = move.ExpectedOriginalSize;

    models::SystemExpandPlanStep extend;
    extend.Index = 2;
    extend.Type = "extend_target_partition";
    extend.Description = "Extend C:";
    extend.Status = "pending";
    extend.TargetKind = "partition";
    extend.DiskID = p.DiskID;
    extend.DiskPath = p.DiskPath;
    extend.DiskSize = p.DiskSize;
    extend.DiskSectorSize = p.DiskSectorSize;
    extend.PartitionNumber = 3;
    extend.PartitionGUID = p.TargetPartitionGUID;
    extend.ExtendBytes = p.ActualBytes;
    extend.ExpectedOriginalOffset = p.TargetOffset;
    extend.ExpectedOriginalSize = p.TargetSize;
    extend.ExpectedFinalOffset = p.TargetOffset;
    extend.ExpectedFinalSize = p.TargetSize + p.ActualBytes;
    p.Steps = {move, extend};
    return p;
}

inline engine::MovePartitionCheckpoint moveCheckpoint(std::string name, uint64_t copied = 0) {
    engine::MovePartitionCheckpoint cp;
    cp.Name = std::move(name);
    cp.SourceOffset = 1048576 * 1000 + copied;
    cp.TargetOffset = 1048576 * 2000 + copied;
    cp.Bytes = copied == 0 ? 0 : 16777216;
    cp.CopiedBytes = copied;
    cp.TotalBytes = 838860800;
    cp.Percent = copied * 100 / cp.TotalBytes;
    cp.FinalOffset = 1048576 * 2000;
    cp.Direction = "right";
    return cp;
}

// The JSON text as the journal's writer escapes it: nlohmann leaves < > &
// as they are, and they occur in a JSON text only inside strings.
inline std::string htmlSafe(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// The checksum of a journal file worked out without the program's writer.
inline std::string independentChecksum(const std::string& fileBytes) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(fileBytes);
    j["checksum"] = "";
    return sha256Hex(htmlSafe(j.dump())).value();
}

// Names of the leftover temporary journal files in a host folder.
inline std::vector<std::string> journalTempFiles(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".operation_journal_") && name.ends_with(".tmp")) out.push_back(name);
    }
    return out;
}

// A lab with a C: volume that the journal is written on.
class JournalLab : public PlanningLab {
public:
    JournalLab() : PlanningLab(kJournalRecipe) {}
    std::filesystem::path host(std::string_view windowsPath) const { return machine()->hostPath(windowsPath).value(); }
    std::string read(std::string_view windowsPath) const { return readFileBytes(host(windowsPath)); }
};

// A writer for the sample plan, or null (and a failed test).
inline std::unique_ptr<operationJournalWriter> mustCreateJournal(
    std::string_view path = kJournalPath, const models::SystemExpandPlan& plan = sampleJournalPlan()) {
    auto w = newOperationJournalWriter(path, plan, "winpe");
    EXPECT_TRUE(w) << w.error().text();
    return w ? std::move(*w) : nullptr;
}

// Which call of the journal's file write breaks.
enum class FileFault { None, CreateDirectories, CreateTemp, WriteTemp, FlushTemp, CloseTemp, WriteBackup, Replace };

inline const Error& injectedFault() {
    static const Error e = Error::make("injected fault");
    return e;
}

// A temporary file whose write, flush or close fails as told. A failing
// close still closes, as a handle is gone after CloseHandle whatever it says.
class FaultyWritable : public platform::WritableFile {
public:
    FaultyWritable(std::unique_ptr<platform::WritableFile> inner, FileFault fault)
        : inner_(std::move(inner)), fault_(fault) {}
    Status write(std::span<const std::byte> d) override {
        return fault_ == FileFault::WriteTemp ? fail(injectedFault()) : inner_->write(d);
    }
    Status flush() override { return fault_ == FileFault::FlushTemp ? fail(injectedFault()) : inner_->flush(); }
    Status close() override {
        Status closed = inner_->close();
        return fault_ == FileFault::CloseTemp ? fail(injectedFault()) : closed;
    }

private:
    std::unique_ptr<platform::WritableFile> inner_;
    FileFault fault_;
};

class FaultyFiles : public platform::FileSystem {
public:
    explicit FaultyFiles(platform::FileSystem& inner) : inner_(inner) {}
    FileFault fault = FileFault::None;

    Result<platform::FileInfo> stat(std::string_view p) override { return inner_.stat(p); }
    Result<platform::FileInfo> lstat(std::string_view p) override { return inner_.lstat(p); }
    Result<std::vector<platform::FileInfo>> listDirectory(std::string_view p) override {
        return inner_.listDirectory(p);
    }
    Result<std::string> readFile(std::string_view p) override { return inner_.readFile(p); }
    Result<std::unique_ptr<platform::ReadableFile>> openRead(std::string_view p) override { return inner_.openRead(p); }
    Result<std::unique_ptr<platform::WritableFile>> create(std::string_view p, platform::CreateMode m) override {
        const bool temp = p.find(".operation_journal_") != std::string_view::npos;
        if ((temp && fault == FileFault::CreateTemp) || (p.ends_with(".bak") && fault == FileFault::WriteBackup))
            return fail(injectedFault());
        auto f = inner_.create(p, m);
        if (!f || !temp) return f;
        return std::unique_ptr<platform::WritableFile>(std::make_unique<FaultyWritable>(std::move(*f), fault));
    }
    Status createDirectories(std::string_view p) override {
        return fault == FileFault::CreateDirectories ? fail(injectedFault()) : inner_.createDirectories(p);
    }
    Status createDirectory(std::string_view p) override { return inner_.createDirectory(p); }
    Status remove(std::string_view p) override { return inner_.remove(p); }
    Status renameReplace(std::string_view a, std::string_view b) override {
        return fault == FileFault::Replace ? fail(injectedFault()) : inner_.renameReplace(a, b);
    }
    Status setAttributes(std::string_view p, uint32_t a) override { return inner_.setAttributes(p, a); }
    Status setTimes(std::string_view p, std::optional<platform::FileTime> a,
                    std::optional<platform::FileTime> m) override {
        return inner_.setTimes(p, a, m);
    }
    Status createSymlink(std::string_view l, std::string_view t, bool d) override {
        return inner_.createSymlink(l, t, d);
    }
    Result<std::string> readSymlink(std::string_view l) override { return inner_.readSymlink(l); }
    Result<std::string> tempDirectory() override { return inner_.tempDirectory(); }

private:
    platform::FileSystem& inner_;
};

// The lab with its files behind FaultyFiles; bound while it lives.
class FaultyFilesPlatform : public platform::Platform {
public:
    explicit FaultyFilesPlatform(platform::Platform& inner) : inner_(inner), files_(inner.files()), bind_(*this) {}
    FaultyFiles& faulty() { return files_; }
    platform::WmiClient& wmi() override { return inner_.wmi(); }
    platform::Automation& automation() override { return inner_.automation(); }
    platform::Devices& devices() override { return inner_.devices(); }
    platform::FileSystem& files() override { return files_; }
    platform::System& system() override { return inner_.system(); }
    platform::Network& network() override { return inner_.network(); }

private:
    platform::Platform& inner_;
    FaultyFiles files_;
    platform::ScopedPlatform bind_;
};

}  // namespace orlix::service::testing
