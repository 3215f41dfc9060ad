/*
 * Serializes the inventory from the outside in: the response opens the disk list, each disk entry
 * writes its disk record and partition list, and each partition entry writes its capacity figures
 * and button names.
 */
#include "internal/service/inventory/all_disks_response.h"

#include "internal/base/json_writer.h"

namespace orlix::service {

void PartitionCapacityInfo::writeJson(JsonWriter& w) const {
    w.beginObject();
    // Adds the inherited partition keys to the object already open, so they and the capacity keys
    // below share one flat object instead of nesting.
    writeInfoJsonFields(w);
    w.field("fileSystem", FileSystem);
    w.field("totalSize", TotalSize);
    w.field("totalSizeText", TotalSizeText);
    w.field("usedSize", UsedSize);
    w.field("usedSizeText", UsedSizeText);
    w.field("freeSize", FreeSize);
    w.field("freeSizeText", FreeSizeText);
    w.key("operationButtons");
    // An empty list stays a list, never null.
    w.beginArray();
    for (const std::string& b : OperationButtons) w.value(b);
    w.endArray();
    w.endObject();
}

void DiskWithPartitions::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("disk", Disk);
    w.key("partitions");
    w.beginArray();
    for (const PartitionCapacityInfo& p : Partitions) w.value(p);
    w.endArray();
    w.endObject();
}

void AllDisksResponse::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("disks");
    w.beginArray();
    for (const DiskWithPartitions& d : Disks) w.value(d);
    w.endArray();
    w.endObject();
}

}  // namespace orlix::service
