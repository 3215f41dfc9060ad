// orlix-lab task DIR SCENARIO ...: writes the task file the desktop client
// would write, from what a person knows (drive letters or partition numbers
// and sizes with units), reading the lab's live layout through the same
// provider queries the program uses:
//
//   task DIR grow C: --from D: --size 2GiB          grow C: with space taken from D:
//   task DIR grow C: --from-free left|right [--size N]   from the nearest free extent on that side
//   task DIR grow C: --migrate D:                   move D:'s files onto C:, delete D:, grow C:
//   task DIR release D: --front 1GiB --back 512MiB  free space at D:'s ends
//
// The task goes to standard output, or to the file after -o.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/models/request/operation_request.h"
#include "internal/platform/lab/lab.h"
#include "tools/lab/commands.h"
#include "tools/lab/task_args.h"

namespace orlix::labtool {

namespace {

using engine::DiskInfo;
using engine::MSFTPartitionInfo;

// The result of locate(). The partition is a copy of one entry of layout, which is why
// growRequest() can find it there again and look at its neighbours.
struct Located {
    DiskInfo disk;
    MSFTPartitionInfo partition;
    std::vector<MSFTPartitionInfo> layout;  // the disk's partitions and visible free extents, in order
};

// Names a partition for error messages. A drive letter can be present but zero, which counts as no
// letter, so such a partition is named by number, e.g. "partition 3".
std::string partitionName(const MSFTPartitionInfo& p) {
    if (p.DriveLetter && *p.DriveLetter != 0) return std::string(1, static_cast<char>(*p.DriveLetter)) + ":";
    return format("partition %d", p.PartitionNumber.value_or(0));
}

// Number is optional, and a disk without one compares unequal to any number, so it cannot be
// picked by accident.
Result<DiskInfo> diskByNumber(uint32_t number) {
    for (DiskInfo& d : TRY(engine::QueryAllDisks()))
        if (d.Number == number) return d;
    return fail(errorf("there is no disk %d in the lab", number));
}

// Finds a partition by letter, or by number on `diskNumber`.
Result<Located> locate(const PartitionRef& ref, uint32_t diskNumber) {
    Located out;
    // A letter decides the disk by itself and replaces the diskNumber passed in; that argument
    // matters only for a reference by number.
    if (ref.letter) {
        auto p = engine::QueryPartitionByDriveLetter(static_cast<uint16_t>(*ref.letter));
        if (!p) return fail(errorf("there is no drive %s: in the lab", std::string(1, *ref.letter)));
        diskNumber = p->DiskNumber.value_or(0);
    }
    out.disk = TRY(diskByNumber(diskNumber));
    auto parts = TRY(engine::QueryPartitionsByDiskNumber(diskNumber));
    // The completed list also holds the free extents as entries marked IsUnallocated. The loop
    // below skips them, so a reference can resolve only to a real partition.
    out.layout = engine::CompletePartitions(&out.disk, parts);
    for (const MSFTPartitionInfo& p : out.layout) {
        if (p.IsUnallocated) continue;
        const bool match = ref.letter ? p.DriveLetter && *p.DriveLetter == static_cast<uint16_t>(*ref.letter)
                                      : p.PartitionNumber == ref.number;
        if (match) {
            out.partition = p;
            return out;
        }
    }
    // Reached when the letter query named a disk but that disk's layout has no partition with the
    // letter.
    if (ref.letter) return fail(errorf("there is no drive %s: in the lab", std::string(1, *ref.letter)));
    return fail(errorf("there is no partition %d on disk %d", ref.number.value_or(0), diskNumber));
}

// Fills in the disk and the target partition. The source fields and RequestedBytes are left to
// growRequest(), while releaseRequest() borrows the disk fields alone.
models::SystemExpandOperationRequest expandRequest(const Located& target) {
    models::SystemExpandOperationRequest r;
    // The disk's GUID is preferred, then its unique ID; with neither the field is an empty string.
    r.DiskID = target.disk.Guid.value_or(target.disk.UniqueId.value_or(""));
    r.DiskPath = target.disk.Path.value_or("");
    r.DiskSize = target.disk.Size.value_or(0);
    // The larger of the two sector sizes is used: 512 logical with 4096 physical gives 4096. A
    // missing value counts as 0 and so loses to a known one.
    r.DiskSectorSize =
        std::max(target.disk.LogicalSectorSize.value_or(0), target.disk.PhysicalSectorSize.value_or(0));
    r.DiskNumber = target.disk.Number;
    r.TargetPartitionNumber = target.partition.PartitionNumber;
    r.TargetPartitionGUID = target.partition.Guid.value_or("");
    r.TargetOffset = target.partition.Offset.value_or(0);
    r.TargetSize = target.partition.Size.value_or(0);
    return r;
}

// Used when space comes from another partition. A free extent has no number or GUID to record, so
// that branch of growRequest() sets the offset and size itself.
void setSource(models::SystemExpandOperationRequest& r, const MSFTPartitionInfo& p) {
    r.SourcePartitionNumber = p.PartitionNumber;
    r.SourcePartitionGUID = p.Guid.value_or("");
    r.SourceOffset = p.Offset.value_or(0);
    r.SourceSize = p.Size.value_or(0);
}

Result<models::BuildOperationPlanRequest> growRequest(const TaskArgs& a) {
    const Located target = TRY(locate(*a.target, a.disk));
    models::BuildOperationPlanRequest req;
    auto& r = req.SystemExpand.emplace(expandRequest(target));
    const uint32_t diskNumber = target.disk.Number.value_or(0);

    if (a.from) {
        const Located source = TRY(locate(*a.from, diskNumber));
        if (source.disk.Number != target.disk.Number)
            return fail(errorf("%s and %s are on different disks", partitionName(target.partition),
                               partitionName(source.partition)));
        if (!a.size) return fail(Error::make("grow --from needs --size (how much to take)"));
        req.Scenario = models::OperationScenario::SystemExpandPartition;
        setSource(r, source.partition);
        r.RequestedBytes = *a.size;
        return req;
    }
    if (a.migrate) {
        const Located source = TRY(locate(*a.migrate, diskNumber));
        if (source.disk.Number != target.disk.Number)
            return fail(errorf("%s and %s are on different disks", partitionName(target.partition),
                               partitionName(source.partition)));
        req.Scenario = models::OperationScenario::SystemExpandPartitionMigration;
        setSource(r, source.partition);
        r.RequestedBytes = source.partition.Size.value_or(0);
        return req;
    }
    // The nearest free extent of at least 1 MiB before or after the target,
    // also past partitions in between (those move out of the way, as the
    // recovery partition behind C: does).
    const auto& layout = target.layout;
    const auto it = std::find_if(layout.begin(), layout.end(), [&](const MSFTPartitionInfo& p) {
        return !p.IsUnallocated && p.Guid == target.partition.Guid;
    });
    auto usable = [](const MSFTPartitionInfo& p) { return p.IsUnallocated && p.Size.value_or(0) >= 1024 * 1024; };
    const MSFTPartitionInfo* beside = nullptr;
    if (it != layout.end() && *a.fromFree == "left") {
        const auto found = std::find_if(std::make_reverse_iterator(it), layout.rend(), usable);
        if (found != layout.rend()) beside = &*found;
    }
    if (it != layout.end() && *a.fromFree == "right") {
        const auto found = std::find_if(std::next(it), layout.end(), usable);
        if (found != layout.end()) beside = &*found;
    }
    if (beside == nullptr)
        return fail(errorf("there is no free space on the %s of %s", *a.fromFree, partitionName(target.partition)));
    req.Scenario = models::OperationScenario::SystemExpandUnallocated;
    r.SourceOffset = beside->Offset.value_or(0);
    r.SourceSize = beside->Size.value_or(0);
    r.RequestedBytes = a.size.value_or(r.SourceSize);
    if (r.RequestedBytes > r.SourceSize)
        return fail(errorf("only %d bytes are free on the %s of %s", r.SourceSize, *a.fromFree,
                           partitionName(target.partition)));
    return req;
}

Result<models::BuildOperationPlanRequest> releaseRequest(const TaskArgs& a) {
    const Located p = TRY(locate(*a.target, a.disk));
    // A missing size and an explicit zero are treated alike, so "--front 0B" alone is refused too.
    // One nonzero side is enough.
    if (a.front.value_or(0) == 0 && a.back.value_or(0) == 0)
        return fail(Error::make("release needs --front SIZE, --back SIZE or both"));
    models::BuildOperationPlanRequest req;
    req.Scenario = models::OperationScenario::PartitionSpaceRelease;
    auto& r = req.ReleasePartitionSpace.emplace();
    // Built only for its disk fields, so that both scenarios describe the disk by the same
    // fallbacks and the same sector size rule.
    const models::SystemExpandOperationRequest base = expandRequest(p);
    r.DiskID = base.DiskID;
    r.DiskPath = base.DiskPath;
    r.DiskSize = base.DiskSize;
    r.DiskSectorSize = base.DiskSectorSize;
    r.DiskNumber = base.DiskNumber;
    r.PartitionNumber = p.partition.PartitionNumber;
    r.PartitionGUID = p.partition.Guid.value_or("");
    r.OriginalOffset = p.partition.Offset.value_or(0);
    r.OriginalSize = p.partition.Size.value_or(0);
    r.ReleaseFrontBytes = a.front.value_or(0);
    r.ReleaseBackBytes = a.back.value_or(0);
    return req;
}

// Wraps the request in the envelope of a task file: a type, a version and the request itself. The
// writer is given up with std::move because its text is taken just once.
std::string taskJson(const models::BuildOperationPlanRequest& req) {
    JsonWriter w(JsonStyle::Indented);
    w.beginObject();
    w.field("type", "operation");
    w.field("version", int64_t{1});
    w.field("request", req);
    w.endObject();
    return std::move(w).str() + "\n";
}

}  // namespace

// Wrong words return 2 with the usage text, before the lab is opened; failures after that return
// 1.
int runTask(Args args) {
    auto parsed = parseTaskArgs(args);
    if (!parsed) {
        std::fprintf(stderr, "orlix-lab task: %s\n", parsed.error().text().c_str());
        return usage("task");
    }
    auto machine = lab::LabMachine::open(parsed->dir);
    if (!machine) {
        std::fprintf(stderr, "orlix-lab task: %s\n", machine.error().text().c_str());
        return 1;
    }
    // The engine queries in locate() take no lab argument and work on the platform bound here. The
    // binding must therefore exist before the request is built and stay in scope while it is.
    platform::ScopedPlatform bind(**machine);
    auto req = parsed->scenario == "grow" ? growRequest(*parsed) : releaseRequest(*parsed);
    if (!req) {
        std::fprintf(stderr, "orlix-lab task: %s\n", req.error().text().c_str());
        return 1;
    }
    // The text is complete before the output file is opened, so a request that fails leaves an
    // existing file as it was.
    const std::string text = taskJson(*req);
    if (parsed->out.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // Binary mode keeps the line ends as "\n" on Windows, and trunc replaces what the file held
    // before.
    std::ofstream out(parsed->out, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check comes after it: a full disk may show up only now. A
    // failed open is caught by the same check.
    out.close();
    if (!out) {
        std::fprintf(stderr, "orlix-lab task: cannot write %s\n", parsed->out.c_str());
        return 1;
    }
    // This note goes to standard error, like the command's other messages, leaving standard output
    // for the task itself.
    std::fprintf(stderr, "wrote %s (%s)\n", parsed->out.c_str(), req->Scenario.text().c_str());
    return 0;
}

}  // namespace orlix::labtool
