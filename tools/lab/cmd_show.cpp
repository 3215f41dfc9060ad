// orlix-lab show DIR [--json]: the lab's disks as the provider sees them,
// partitions in offset order with the free extents between them.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/json_writer.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/storage_view.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

namespace {

using lab::DiskView;
using lab::PartitionView;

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

// Partitions and free extents merged in offset order.
struct Extent {
    const PartitionView* partition = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
};

std::vector<Extent> extents(const DiskView& d) {
    std::vector<Extent> out;
    size_t f = 0;
    for (const PartitionView& p : d.partitions) {
        while (f < d.free.size() && d.free[f].offset < p.offset) {
            out.push_back({nullptr, d.free[f].offset, d.free[f].size});
            ++f;
        }
        out.push_back({&p, p.offset, p.size});
    }
    for (; f < d.free.size(); ++f) out.push_back({nullptr, d.free[f].offset, d.free[f].size});
    return out;
}

std::string copyState(const lab::GptCopy& c) { return c.valid() ? "ok" : c.problem; }

void writeJson(const std::vector<DiskView>& disks) {
    JsonWriter w(JsonStyle::Indented);
    w.beginObject();
    w.key("disks");
    w.beginArray();
    for (const DiskView& d : disks) {
        w.beginObject();
        w.field("number", d.number);
        w.field("path", lab::physicalDrivePath(d.number));
        w.field("devicePath", d.devicePath());
        w.field("model", d.config.model);
        w.field("size", d.size);
        w.field("logicalSectorSize", d.config.logicalSectorSize);
        w.field("physicalSectorSize", d.config.physicalSectorSize);
        w.field("partitionStyle", d.table() ? "GPT" : "RAW");
        w.field("guid", d.guidBraced());
        w.field("protectiveMbr", d.gpt.mbrProblem.empty() ? std::string("ok") : d.gpt.mbrProblem);
        w.field("primaryGpt", copyState(d.gpt.primary));
        w.field("backupGpt", copyState(d.gpt.backup));
        if (const lab::GptCopy* t = d.table()) {
            w.field("firstUsableLba", t->header->firstUsableLba);
            w.field("lastUsableLba", t->header->lastUsableLba);
        }
        w.field("largestFreeExtent", d.largestFree);
        w.key("extents");
        w.beginArray();
        for (const Extent& e : extents(d)) {
            w.beginObject();
            if (e.partition == nullptr) {
                w.field("kind", "unallocated");
                w.field("offset", e.offset);
                w.field("size", e.size);
                w.endObject();
                continue;
            }
            const PartitionView& p = *e.partition;
            w.field("kind", "partition");
            w.field("partitionNumber", p.partitionNumber);
            w.field("entryIndex", p.entryIndex);
            w.field("offset", p.offset);
            w.field("size", p.size);
            w.field("gptType", "{" + p.type + "}");
            w.field("typeText", typeText(p.type));
            w.field("guid", "{" + p.guid + "}");
            w.field("name", p.entry.name);
            w.field("attributes", p.entry.attributes);
            w.field("flags", flagNames(p));
            w.key("volume");
            if (!p.volume) {
                w.null();
            } else {
                w.beginObject();
                w.field("driveLetter", p.volume->driveLetter);
                w.field("path", lab::volumePath(*p.volume));
                w.field("fileSystem", p.volume->fileSystem);
                w.field("label", p.volume->label);
                w.field("usedBytes", p.volume->usedBytes);
                w.field("busy", p.volume->busy);
                w.endObject();
            }
            w.endObject();
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
    w.endObject();
    std::printf("%s\n", w.str().c_str());
}

void writeText(const std::vector<DiskView>& disks) {
    for (const DiskView& d : disks) {
        std::printf("Disk %u: %s  %s  %s (%llu bytes)  sectors %u/%u  %s %s\n", d.number,
                    lab::physicalDrivePath(d.number).c_str(), d.config.model.c_str(), mib(d.size).c_str(),
                    static_cast<unsigned long long>(d.size), d.config.logicalSectorSize, d.config.physicalSectorSize,
                    d.table() ? "GPT" : "RAW", d.guidBraced().c_str());
        std::printf("  protective MBR: %s; primary GPT: %s; backup GPT: %s\n",
                    d.gpt.mbrProblem.empty() ? "ok" : d.gpt.mbrProblem.c_str(), copyState(d.gpt.primary).c_str(),
                    copyState(d.gpt.backup).c_str());
        std::printf("  %-3s %-14s %-14s %-11s %-40s %s\n", "#", "offset", "size", "type", "guid", "name");
        for (const Extent& e : extents(d)) {
            if (e.partition == nullptr) {
                std::printf("  %-3s %-14llu %-14llu %-11s (%s)\n", "-", static_cast<unsigned long long>(e.offset),
                            static_cast<unsigned long long>(e.size), "unallocated", mib(e.size).c_str());
                continue;
            }
            const PartitionView& p = *e.partition;
            std::string flags;
            for (const std::string& f : flagNames(p)) flags += (flags.empty() ? " [" : ", ") + f;
            if (!flags.empty()) flags += "]";
            std::printf("  %-3u %-14llu %-14llu %-11s %-40s %s (%s)%s\n", p.partitionNumber,
                        static_cast<unsigned long long>(p.offset), static_cast<unsigned long long>(p.size),
                        typeText(p.type).c_str(), ("{" + p.guid + "}").c_str(), p.entry.name.c_str(),
                        mib(p.size).c_str(), flags.c_str());
            if (p.volume) {
                const lab::VolumeConfig& v = *p.volume;
                std::printf("      volume %s%s %s \"%s\" %s used %s%s\n", v.driveLetter.c_str(),
                            v.driveLetter.empty() ? "-" : ":", v.fileSystem.c_str(), v.label.c_str(),
                            lab::volumePath(v).c_str(), mib(v.usedBytes).c_str(), v.busy ? " busy" : "");
            }
        }
    }
}

}  // namespace

int runShow(Args args) {
    bool json = false;
    std::string dir;
    for (std::string_view a : args) {
        if (a == "--json")
            json = true;
        else if (dir.empty())
            dir = std::string(a);
        else
            return usage("show");
    }
    if (dir.empty()) return usage("show");
    auto config = lab::loadLabConfig(dir);
    if (!config) {
        std::fprintf(stderr, "orlix-lab show: %s\n", config.error().text().c_str());
        return 1;
    }
    auto disks = lab::readAllDisks(dir, *config);
    if (!disks) {
        std::fprintf(stderr, "orlix-lab show: %s\n", disks.error().text().c_str());
        return 1;
    }
    if (json)
        writeJson(*disks);
    else
        writeText(*disks);
    return 0;
}

}  // namespace orlix::labtool
