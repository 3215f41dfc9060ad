// orlix-lab plan DIR TASK [--json]: builds the plan for a task file's
// request against the lab, exactly as the WinPE task run would, and prints a
// preview (numbered steps, sizes before and after, warnings, the layout
// before and after) or, with --json, the plan record. Planning only reads
// the lab, so nothing in it changes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/boot_sector_codec.h"
#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/engine/v1/move_copy_runs.h"
#include "internal/engine/v1/winre_update.h"
#include "internal/models/request/operation_request.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/volume_allocation.h"
#include "internal/service/plan/operation.h"
#include "tools/lab/commands.h"
#include "tools/lab/layout_text.h"

namespace orlix::labtool {

namespace {

// Opened in binary mode so the parser gets the file's bytes unchanged. An open failure and a read
// failure give different messages.
Result<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errorf("open task file %s failed", path));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(errorf("read task file %s failed", path));
    return text.str();
}

// The task's request, after the same type and version checks as the task run.
Result<models::BuildOperationPlanRequest> readTaskRequest(const std::string& path) {
    const std::string text = TRY(readWholeFile(path));
    auto doc = JsonValue::parse(text);
    if (!doc) return fail(errorf("parse WinPE task: %w", doc.error()));
    auto task = TRY(JsonObjectReader::open(*doc, "OperationWinPETask"));
    std::string type;
    int64_t version = 0;
    TRY(task.get("type", type));
    TRY(task.get("version", version));
    // The type is judged before the version, and the request is decoded after both, so a task of
    // another kind or version is refused for that reason and not for a field that does not fit.
    if (type != "operation") return fail(errorf("unsupported WinPE task type %q", type));
    if (version != 1) return fail(errorf("unsupported WinPE task version %d for %s", version, type));
    models::BuildOperationPlanRequest request;
    if (auto r = task.get("request", request); !r) return fail(errorf("parse WinPE task: %w", r.error()));
    return request;
}

// Prefers the drive letter, and falls back to the partition number for partitions that have none.
std::string partitionLabel(const models::SystemExpandPlanStep& s) {
    if (!s.DriveLetter.empty()) return s.DriveLetter;
    return format("partition %d", s.PartitionNumber);
}

// One line of text for a step, without its number. Sizes go through mib(), while offsets are
// printed as plain byte counts.
std::string stepLine(const models::SystemExpandPlanStep& s) {
    const std::string who = partitionLabel(s);
    const std::string before = format("%s at %d", mib(s.ExpectedOriginalSize), s.ExpectedOriginalOffset);
    const std::string after = format("%s at %d", mib(s.ExpectedFinalSize), s.ExpectedFinalOffset);
    // A type text with no known value cannot be switched on, so the raw text is shown with the
    // partition instead of failing the preview.
    if (!s.Type.value()) return format("%s %s", s.Type.text(), who);
    switch (*s.Type.value()) {
        case models::StepType::ShrinkSourcePartition:
            return format("shrink %s (front %s, back %s): %s -> %s", who, mib(s.ReleaseFrontBytes),
                          mib(s.ReleaseBackBytes), before, after);
        case models::StepType::MigrateSourcePartitionFiles:
            return format(
                "copy the files of %s into %s%s", who,
                s.MigrationTargetDir.empty() ? std::string("a new folder on the Windows drive") : s.MigrationTargetDir,
                s.MigrationVerifyHash ? ", verified by SHA-256" : "");
        case models::StepType::DeleteSourcePartition: return format("delete %s (%s)", who, before);
        case models::StepType::MovePartitionLeft:
        case models::StepType::MovePartitionRight:
            return format("move %s %s by %s: %s -> %s", who, s.Direction.text(),
                          mib(static_cast<uint64_t>(s.MoveOffsetBytes)), before, after);
        case models::StepType::ExtendTargetPartition:
            return format("extend %s by %s: %s -> %s", who, mib(s.ExtendBytes), before, after);
    }
    // Reached for a known type that has no case above, and gives it the same plain form as an
    // unknown one.
    return format("%s %s", s.Type.text(), who);
}

// The disk as the plan expects to leave it: each step's final place, deleted
// partitions gone.
lab::DiskView expectedAfter(lab::DiskView d, const models::SystemExpandPlan& plan) {
    // Works on a copy of the view and follows the plan's order, so when several steps touch one
    // partition the last one decides its place.
    for (const models::SystemExpandPlanStep& s : plan.Steps) {
        auto it = std::find_if(d.partitions.begin(), d.partitions.end(), [&](const lab::PartitionView& p) {
            // The plan may write a GUID with or without braces and in either case; both forms are
            // tried against the view's bare one.
            return equalFoldAscii("{" + p.guid + "}", s.PartitionGUID) || equalFoldAscii(p.guid, s.PartitionGUID);
        });
        if (it == d.partitions.end()) continue;
        if (s.Type.is(models::StepType::DeleteSourcePartition)) {
            d.partitions.erase(it);
            // The iterator is no longer valid after the erase, so the rest of the loop body has to
            // be skipped.
            continue;
        }
        // Copying files changes no partition bounds, and a final size of zero carries no place to
        // apply; it would also put the last sector before the first.
        if (s.Type.is(models::StepType::MigrateSourcePartitionFiles) || s.ExpectedFinalSize == 0) continue;
        it->offset = s.ExpectedFinalOffset;
        it->size = s.ExpectedFinalSize;
        // The entry counts sectors and its last one is inclusive. At 512 bytes per sector, an
        // offset and size of 1048576 each give first 2048 and last 4096 - 1 = 4095.
        it->entry.firstLba = s.ExpectedFinalOffset / d.sectorSize;
        it->entry.lastLba = (s.ExpectedFinalOffset + s.ExpectedFinalSize) / d.sectorSize - 1;
    }
    // Comes after the loop, once the partitions have their final places, because the extents have
    // to match the changed list.
    lab::layoutExtents(d);
    return d;
}

// What a move step will copy, as far as the lab can tell now: the used runs
// of its volume's file system, or every byte and why. A partition an earlier
// step resizes is judged only once that step ran.
std::string moveCopyLine(const lab::DiskView& d, const models::SystemExpandPlanStep& s) {
    auto it = std::find_if(d.partitions.begin(), d.partitions.end(), [&](const lab::PartitionView& p) {
        return equalFoldAscii("{" + p.guid + "}", s.PartitionGUID) || equalFoldAscii(p.guid, s.PartitionGUID);
    });
    // A size that differs from what the step expects means an earlier step still has to resize the
    // partition, so its present file system says nothing reliable about the copy.
    if (it == d.partitions.end() || it->size != s.ExpectedOriginalSize)
        return "copies the used space of its file system, known once the steps before it ran";
    // Holds the reason for a full copy. It starts with the case of no volume and is replaced by
    // the error of whichever call below fails.
    std::string why = "no volume";
    if (it->volume) {
        auto allocation = lab::readVolumeAllocation(d.imagePath, it->offset, it->size, it->volume->start);
        if (allocation) {
            // Two things must succeed before a smaller copy is promised: reading the allocation
            // and turning it into runs for this partition size and sector size.
            auto runs = engine::moveCopyRuns(*allocation, it->size, d.sectorSize);
            if (runs)
                return format("copies %s of %s (the used space of its file system)", mib(engine::copyRunBytes(*runs)),
                              mib(it->size));
            why = runs.error().text();
        } else {
            why = allocation.error().text();
        }
    }
    return format("copies every byte, %s (%s)", mib(it->size), why);
}

// What a move step will do beyond the copy: its volume's boot sectors get
// the new first sector, and the installed Windows' ReAgent.xml follows the
// partition where it names it.
std::vector<std::string> moveAftermathLines(const lab::DiskView* d, const models::SystemExpandPlan& plan,
                                            const models::SystemExpandPlanStep& s) {
    std::vector<std::string> lines;
    const uint64_t sectorSize = d != nullptr ? d->sectorSize : 0;
    const lab::PartitionView* p = nullptr;
    if (d != nullptr)
        for (const lab::PartitionView& candidate : d->partitions)
            if (equalFoldAscii("{" + candidate.guid + "}", s.PartitionGUID) ||
                equalFoldAscii(candidate.guid, s.PartitionGUID))
                p = &candidate;
    if (p == nullptr || sectorSize == 0 || p->size != s.ExpectedOriginalSize) {
        lines.push_back("then records its new first sector in its boot sectors, where its file system keeps them");
    } else if (auto image = lab::HostFile::open(d->imagePath, lab::HostOpen::Read)) {
        std::vector<std::byte> first(sectorSize);
        const auto n = image->readAt(first, p->offset);
        const bootsector::Layout layout = bootsector::layoutOf(first, p->size);
        if (!n || *n < bootsector::kBootSectorBytes || layout.fileSystem == bootsector::FileSystem::None)
            lines.push_back("no NTFS or FAT boot sector at its start: no boot sector to update");
        else
            lines.push_back(format("then records first sector %d (now %d) in its %s boot sectors",
                                   s.ExpectedFinalOffset / sectorSize, p->offset / sectorSize,
                                   bootsector::fileSystemName(layout.fileSystem)));
    }
    auto winre = engine::UpdateWinreLocationAfterMove(plan.DiskID, s.ExpectedOriginalOffset, s.ExpectedFinalOffset,
                                                      engine::WinreUpdateMode::Preview);
    lines.push_back(winre ? "then WinRE: " + *winre : "then WinRE: " + winre.error().text());
    return lines;
}

void printPreview(const std::string& dir, const models::SystemExpandPlan& plan) {
    const std::string target = plan.TargetDriveLetter.empty() ? format("partition %d", plan.TargetPartitionNumber)
                                                              : plan.TargetDriveLetter;
    std::string source;
    if (plan.SourceKind == models::SourceKindPartitionSpaceRelease)
        source = format("of space released at its front (%s) and back (%s)", mib(plan.ReleaseFrontBytes),
                        mib(plan.ReleaseBackBytes));
    else if (plan.SourceKind == models::SourceKindUnallocated)
        source = format("from free space (requested %s)", mib(plan.RequestedBytes));
    else if (plan.SourceKind == models::SourceKindPartitionMigration)
        source = format("by moving the files of partition %d onto it and deleting that partition",
                        plan.SourcePartitionNumber);
    else
        source = format("taken from partition %d (requested %s)", plan.SourcePartitionNumber, mib(plan.RequestedBytes));
    if (plan.SourceKind == models::SourceKindPartitionSpaceRelease)
        std::printf("Plan for disk %u: %s gives up %s %s\n", plan.DiskNumber, target.c_str(),
                    mib(plan.ReleaseFrontBytes + plan.ReleaseBackBytes).c_str(), source.c_str());
    else
        std::printf("Plan for disk %u: %s grows by %s %s\n", plan.DiskNumber, target.c_str(),
                    mib(plan.ActualBytes).c_str(), source.c_str());
    std::printf("\nSteps:\n");
    std::optional<lab::DiskView> now;
    if (auto config = lab::loadLabConfig(dir))
        if (auto view = lab::readDiskView(dir, *config, plan.DiskNumber)) now = std::move(*view);
    for (const models::SystemExpandPlanStep& s : plan.Steps) {
        std::printf("  %lld. %s\n", static_cast<long long>(s.Index), stepLine(s).c_str());
        if (!models::isMoveStepType(s.Type)) continue;
        if (now) std::printf("     %s\n", moveCopyLine(*now, s).c_str());
        for (const std::string& line : moveAftermathLines(now ? &*now : nullptr, plan, s))
            std::printf("     %s\n", line.c_str());
    }
    if (!plan.Warnings.empty()) {
        std::printf("\nWarnings:\n");
        for (const std::string& w : plan.Warnings) std::printf("  - %s\n", w.c_str());
    }
    auto config = lab::loadLabConfig(dir);
    if (!config) return;
    auto before = lab::readDiskView(dir, *config, plan.DiskNumber);
    if (!before) return;
    std::printf("\nLayout before:\n%s", diskLayoutText(*before).c_str());
    std::printf("\nLayout after (expected):\n%s", diskLayoutText(expectedAfter(*before, plan)).c_str());
}

}  // namespace

// Reads the task before opening the lab, so a bad task file is reported even if the lab is broken
// too. Errors go to stderr, which keeps stdout free for the plan.
int runPlan(Args args) {
    bool json = false;
    std::vector<std::string> positional;
    for (std::string_view a : args) {
        if (a == "--json")
            json = true;
        else
            positional.emplace_back(a);
    }
    // Other options are not recognised and count as positional, so a mistyped flag next to both
    // paths ends here.
    if (positional.size() != 2) return usage("plan");
    const std::string dir(positional[0]);
    const std::string taskPath(positional[1]);

    auto request = readTaskRequest(taskPath);
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().text().c_str());
        return 1;
    }
    auto machine = lab::LabMachine::open(dir);
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().text().c_str());
        return 1;
    }
    // Planning looks at the machine through the bound platform, so the binding has to be in place
    // before the plan is built.
    platform::ScopedPlatform bind(**machine);
    auto plan = service::BuildOperationPlan(*request);
    if (!plan) {
        // The prefix sets a plan that was turned down apart from a task or lab that could not be
        // read; the exit code is 1 in each case.
        std::fprintf(stderr, "refused: %s\n", plan.error().text().c_str());
        return 1;
    }
    if (!json) {
        printPreview(dir, *plan);
        return 0;
    }
    const std::string out = toJson(*plan, JsonStyle::Indented);
    // Written by length, so the record goes out whole without passing through a format string.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace orlix::labtool
