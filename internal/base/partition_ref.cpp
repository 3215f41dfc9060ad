/*
 * Reduces partition GUID text to a comparable key and writes a partition reference's fields into a
 * JSON object the caller has opened.
 */
#include "internal/base/partition_ref.h"

#include "internal/base/json_writer.h"
#include "internal/base/text.h"

namespace orlix {

PartitionGuid PartitionGuid::parse(std::string_view text) {
    PartitionGuid g;
    g.text_ = std::string(text);
    std::string_view t = trimSpace(text);
    // Follows the trim, since outer space would hide a brace. " {AB-1} " gives the key ab-1, while
    // text_ keeps every character.
    if (t.starts_with('{')) t.remove_prefix(1);
    if (t.ends_with('}')) t.remove_suffix(1);
    g.key_ = asciiLower(t);
    return g;
}

void writePartitionRefFields(JsonWriter& w, const PartitionRef& ref) {
    w.field("diskID", ref.Disk.ID);
    w.fieldOmitEmpty("diskPath", ref.Disk.Path);
    w.field("diskSize", ref.Disk.Size);
    w.field("diskSectorSize", ref.Disk.SectorSize);
    w.field("diskNumber", ref.Disk.Number.value_or(0));
    w.field("partitionNumber", ref.Number.value_or(0));
    w.field("partitionGUID", ref.GUID.text());
    w.field("originalOffset", ref.Offset);
    w.field("originalSize", ref.Size);
}

}  // namespace orlix
