/*
 * Turns the view of one disk into readable text, and supplies the extent list, type names and flag
 * names that the JSON output of show uses as well. The partitions and free extents of a disk are
 * first merged into one list by offset, and the text is then written row by row from that list.
 * The functions keep no state and only read the view, but the merged list points back into it, so
 * the view must outlive the list.
 */
#include "tools/lab/layout_text.h"

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"

namespace orlix::labtool {

using lab::DiskView;
using lab::PartitionView;

// The match is exact, letter case included, so the caller must pass the GUID in the form of the
// gpt constants, without braces.
std::string typeText(std::string_view type) {
    if (type == gpt::kTypeEfiSystem) return "EFI";
    if (type == gpt::kTypeMsr) return "MSR";
    if (type == gpt::kTypeBasicData) return "Basic Data";
    if (type == gpt::kTypeRecovery) return "Recovery";
    return "other";
}

std::string mib(uint64_t bytes) {
    if (bytes % (1 << 20) == 0) return format("%d MiB", bytes >> 20);
    return format("%.2f MiB", static_cast<double>(bytes) / (1 << 20));
}

std::vector<std::string> flagNames(const PartitionView& p) {
    std::vector<std::string> out;
    if (p.isSystem) out.push_back("system");
    if (p.isBoot) out.push_back("boot");
    if (p.isHidden) out.push_back("hidden");
    if (p.isReadOnly) out.push_back("readOnly");
    if (p.isOffline) out.push_back("offline");
    if (p.isShadowCopy) out.push_back("shadowCopy");
    if (p.isActive) out.push_back("active");
    if (p.noDefaultDriveLetter) out.push_back("noDefaultDriveLetter");
    return out;
}

// A merge of two lists that must both be sorted by offset already; nothing is sorted here. With
// partitions at 1 and 60 and free extents at 40 and 90, the result runs 1, 40, 60, 90.
std::vector<Extent> extents(const DiskView& d) {
    std::vector<Extent> out;
    size_t f = 0;
    for (const PartitionView& p : d.partitions) {
        while (f < d.free.size() && d.free[f].offset < p.offset) {
            out.push_back({nullptr, d.free[f].offset, d.free[f].size});
            ++f;
        }
        // The address of the element in d.partitions is kept, not a copy, so changing that vector
        // would leave the extent dangling.
        out.push_back({&p, p.offset, p.size});
    }
    // Adds the free space after the last partition, or all of it when the disk has no partitions.
    for (; f < d.free.size(); ++f) out.push_back({nullptr, d.free[f].offset, d.free[f].size});
    return out;
}

std::string copyState(const lab::GptCopy& c) { return c.valid() ? "ok" : c.problem; }

std::string diskLayoutText(const DiskView& d) {
    std::string out;
    auto line = [&out](std::string text) {
        out += text;
        out += '\n';
    };
    line(format("Disk %d: %s  %s  %s (%d bytes)  sectors %d/%d  %s %s", d.number, lab::physicalDrivePath(d.number),
                d.config.model, mib(d.size), d.size, d.config.logicalSectorSize, d.config.physicalSectorSize,
                d.table() ? "GPT" : "RAW", d.guidBraced()));
    line(format("  protective MBR: %s; primary GPT: %s; backup GPT: %s",
                d.gpt.mbrProblem.empty() ? std::string("ok") : d.gpt.mbrProblem, copyState(d.gpt.primary),
                copyState(d.gpt.backup)));
    line(format("  %-3s %-14s %-14s %-11s %-40s %s", "#", "offset", "size", "type", "guid", "name"));
    for (const Extent& e : extents(d)) {
        if (e.partition == nullptr) {
            line(format("  %-3s %-14d %-14d %-11s (%s)", "-", e.offset, e.size, "unallocated", mib(e.size)));
            continue;
        }
        const PartitionView& p = *e.partition;
        std::string flags;
        // The first flag opens the bracket and later ones add a comma, giving " [system, boot]".
        // Without flags the string stays empty and the row ends after the size.
        for (const std::string& f : flagNames(p)) flags += (flags.empty() ? " [" : ", ") + f;
        if (!flags.empty()) flags += "]";
        line(format("  %-3d %-14d %-14d %-11s %-40s %s (%s)%s", p.partitionNumber, p.offset, p.size, typeText(p.type),
                    "{" + p.guid + "}", p.entry.name, mib(p.size), flags));
        if (p.volume) {
            const lab::VolumeConfig& v = *p.volume;
            line(format("      volume %s%s %s \"%s\" %s used %s%s", v.driveLetter, v.driveLetter.empty() ? "-" : ":",
                        v.fileSystem, v.label, lab::volumePath(v), mib(v.usedBytes), v.busy ? " busy" : ""));
        }
    }
    return out;
}

}  // namespace orlix::labtool
