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
#include "tools/lab/layout_text.h"

namespace orlix::labtool {

namespace {

using lab::DiskView;
using lab::PartitionView;

// The document is built whole in memory and printed in one go at the end. Keys come out in call
// order, and each begin call needs its matching end on every path through the loops, including the
// early continue for free extents.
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
        // A null table() makes the style RAW. The MBR and GPT states below are written in that
        // case too, so the output still carries the problem text of each copy.
        w.field("partitionStyle", d.table() ? "GPT" : "RAW");
        w.field("guid", d.guidBraced());
        w.field("protectiveMbr", d.gpt.mbrProblem.empty() ? std::string("ok") : d.gpt.mbrProblem);
        w.field("primaryGpt", copyState(d.gpt.primary));
        w.field("backupGpt", copyState(d.gpt.backup));
        // table() can return null, so the header is read only inside this check. For a RAW disk
        // the two LBA keys are therefore absent rather than zero.
        if (const lab::GptCopy* t = d.table()) {
            w.field("firstUsableLba", t->header->firstUsableLba);
            w.field("lastUsableLba", t->header->lastUsableLba);
        }
        w.field("largestFreeExtent", d.largestFree);
        w.key("extents");
        w.beginArray();
        // The partition pointers in these extents lead into d.partitions, so d has to stay alive
        // and unchanged while the loop runs.
        for (const Extent& e : extents(d)) {
            w.beginObject();
            if (e.partition == nullptr) {
                w.field("kind", "unallocated");
                w.field("offset", e.offset);
                w.field("size", e.size);
                // The object must be closed here because the continue skips the endObject() at the
                // foot of the loop. A free extent carries just its kind, offset and size.
                w.endObject();
                continue;
            }
            const PartitionView& p = *e.partition;
            w.field("kind", "partition");
            w.field("partitionNumber", p.partitionNumber);
            w.field("entryIndex", p.entryIndex);
            w.field("offset", p.offset);
            w.field("size", p.size);
            // The view holds type and GUID without braces, and typeText() compares the bare form,
            // so the braces are added only for output.
            w.field("gptType", "{" + p.type + "}");
            w.field("typeText", typeText(p.type));
            w.field("guid", "{" + p.guid + "}");
            w.field("name", p.entry.name);
            w.field("attributes", p.entry.attributes);
            w.field("flags", flagNames(p));
            // The key is written for a partition without a volume as well, and null then fills the
            // value that the key needs.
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
        // The text already ends its own lines, so it is written by length with no newline added.
        const std::string text = diskLayoutText(d);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

}  // namespace

// The directory and --json may come in either order: "show lab --json" and "show --json lab" do
// the same. A second word that is not --json gives the usage text and exit code 2.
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
    // Every disk is read before anything is printed, so a failed read leaves standard output empty
    // and a script never gets half a JSON document.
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
