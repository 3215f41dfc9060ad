/*
 * Turns disk, partition and volume records into JSON objects and reads them back. For a record
 * that others extend, writeJson only puts braces around a separate field writer, so a derived
 * record can write its base's keys and then its own into one object. Reading runs through
 * readRecord, which opens the value and has a callback fill a fresh record, base fields first. The
 * write and read lists of a record name the same keys and must change together. The first failed
 * read ends the whole record with that error.
 */
#include "internal/engine/v1/storage_records.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::engine {

namespace {

// Opens `v` as an object and lets `fill` read its keys into a fresh record.
template <class T, class Fill>
Result<T> readRecord(const JsonValue& v, std::string_view name, Fill fill) {
    // A value that cannot be opened returns its error here, before a record exists, so fill only
    // ever sees an opened object.
    JsonObjectReader r = TRY(JsonObjectReader::open(v, name));
    // Starts from the member defaults: empty optionals, empty texts, false flags and zero numbers.
    // Nothing from an earlier read can show through.
    T out;
    // An error from fill returns from here and drops out, so the caller gets either a completely
    // read record or an error, never one filled halfway.
    TRY(fill(r, out));
    return out;
}

}  // namespace

// ---- MSFTDisk / DiskInfo ----

void MSFTDisk::writeJsonFields(JsonWriter& w) const {
    // Two rules for an absent value are mixed in this list. Most keys stay in the object as null,
    // while six are left out. Moving a field from one call to the other changes the stored form
    // even though the record itself is the same.
    w.fieldOrNull("path", Path);
    w.fieldOrNull("location", Location);
    w.fieldOrNull("friendlyName", FriendlyName);
    w.fieldOrNull("uniqueId", UniqueId);
    // First of the keys that vanish when absent; the others are provisioningType,
    // operationalStatus, healthStatus, signature and offlineReason.
    w.fieldIfPresent("uniqueIdFormat", UniqueIdFormat);
    w.fieldOrNull("number", Number);
    w.fieldOrNull("serialNumber", SerialNumber);
    w.fieldOrNull("firmwareVersion", FirmwareVersion);
    w.fieldOrNull("manufacturer", Manufacturer);
    w.fieldOrNull("model", Model);
    w.fieldOrNull("size", Size);
    w.fieldOrNull("allocatedSize", AllocatedSize);
    w.fieldOrNull("logicalSectorSize", LogicalSectorSize);
    w.fieldOrNull("physicalSectorSize", PhysicalSectorSize);
    w.fieldOrNull("largestFreeExtent", LargestFreeExtent);
    w.fieldOrNull("numberOfPartitions", NumberOfPartitions);
    w.fieldIfPresent("provisioningType", ProvisioningType);
    w.fieldIfPresent("operationalStatus", OperationalStatus);
    w.fieldIfPresent("healthStatus", HealthStatus);
    // The raw code is kept as a number. DiskInfo adds its readable form under a key of its own, so
    // code 17 appears as "busType" 17 next to "busTypeText" "NVMe".
    w.fieldOrNull("busType", BusType);
    w.fieldOrNull("partitionStyle", PartitionStyle);
    // A separate optional from guid below, with the other absence rule: a disk with neither value
    // has no signature key but does have a guid key holding null.
    w.fieldIfPresent("signature", Signature);
    w.fieldOrNull("guid", Guid);
    w.fieldOrNull("isOffline", IsOffline);
    w.fieldIfPresent("offlineReason", OfflineReason);
    w.fieldOrNull("isReadOnly", IsReadOnly);
    w.fieldOrNull("isSystem", IsSystem);
    w.fieldOrNull("isClustered", IsClustered);
    w.fieldOrNull("isBoot", IsBoot);
    w.fieldOrNull("bootFromDisk", BootFromDisk);
}

// Reads straight into the members, so after an error the fields before the failing key are already
// overwritten. Through readJson this does no harm because readRecord discards the record; a direct
// caller must discard it too.
Status MSFTDisk::readJsonFields(const JsonObjectReader& r) {
    TRY(r.get("path", Path));
    TRY(r.get("location", Location));
    TRY(r.get("friendlyName", FriendlyName));
    TRY(r.get("uniqueId", UniqueId));
    TRY(r.get("uniqueIdFormat", UniqueIdFormat));
    TRY(r.get("number", Number));
    TRY(r.get("serialNumber", SerialNumber));
    TRY(r.get("firmwareVersion", FirmwareVersion));
    TRY(r.get("manufacturer", Manufacturer));
    TRY(r.get("model", Model));
    TRY(r.get("size", Size));
    TRY(r.get("allocatedSize", AllocatedSize));
    TRY(r.get("logicalSectorSize", LogicalSectorSize));
    TRY(r.get("physicalSectorSize", PhysicalSectorSize));
    TRY(r.get("largestFreeExtent", LargestFreeExtent));
    TRY(r.get("numberOfPartitions", NumberOfPartitions));
    TRY(r.get("provisioningType", ProvisioningType));
    TRY(r.get("operationalStatus", OperationalStatus));
    TRY(r.get("healthStatus", HealthStatus));
    TRY(r.get("busType", BusType));
    TRY(r.get("partitionStyle", PartitionStyle));
    TRY(r.get("signature", Signature));
    TRY(r.get("guid", Guid));
    TRY(r.get("isOffline", IsOffline));
    TRY(r.get("offlineReason", OfflineReason));
    TRY(r.get("isReadOnly", IsReadOnly));
    TRY(r.get("isSystem", IsSystem));
    TRY(r.get("isClustered", IsClustered));
    TRY(r.get("isBoot", IsBoot));
    TRY(r.get("bootFromDisk", BootFromDisk));
    return ok();
}

// Not virtual: a DiskInfo reached through an MSFTDisk reference is written by this version,
// without its display texts.
void MSFTDisk::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeJsonFields(w);
    w.endObject();
}

Result<MSFTDisk> MSFTDisk::readJson(const JsonValue& v) {
    // The lambda passes the Status of readJsonFields straight on, as this record has no keys
    // beyond that list.
    return readRecord<MSFTDisk>(v, "MSFTDisk",
                                [](const JsonObjectReader& r, MSFTDisk& d) { return d.readJsonFields(r); });
}

void DiskInfo::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeJsonFields(w);
    // Both texts are written even when empty, unlike the texts of volumes and partitions. A disk
    // without a bus type therefore has "busType" null and "busTypeText" "".
    w.field("busTypeText", BusTypeText);
    w.field("partitionStyleText", PartitionStyleText);
    w.endObject();
}

Result<DiskInfo> DiskInfo::readJson(const JsonValue& v) {
    return readRecord<DiskInfo>(v, "DiskInfo", [](const JsonObjectReader& r, DiskInfo& d) -> Status {
        // Reuses the base reader on the same object, since the base keys sit beside the texts and
        // not in a nested object. An error there skips the texts.
        TRY(d.readJsonFields(r));
        // The text is taken as stored and not worked out again from BusType, so an older record
        // keeps the wording it was written with.
        TRY(r.get("busTypeText", d.BusTypeText));
        TRY(r.get("partitionStyleText", d.PartitionStyleText));
        return ok();
    });
}

// ---- MSFTVolume / MSFTVolumeInfo ----

void MSFTVolume::writeJsonFields(JsonWriter& w) const {
    // Unlike a disk, a volume leaves out every absent provider value and writes no null. With no
    // fields set, this adds nothing and writeJson gives an empty object.
    w.fieldIfPresent("driveLetter", DriveLetter);
    w.fieldIfPresent("path", Path);
    w.fieldIfPresent("healthStatus", HealthStatus);
    w.fieldIfPresent("operationalStatus", OperationalStatus);
    w.fieldIfPresent("fileSystem", FileSystem);
    w.fieldIfPresent("fileSystemLabel", FileSystemLabel);
    w.fieldIfPresent("fileSystemType", FileSystemType);
    w.fieldIfPresent("size", Size);
    w.fieldIfPresent("sizeRemaining", SizeRemaining);
    w.fieldIfPresent("driveType", DriveType);
    w.fieldIfPresent("dedupMode", DedupMode);
    w.fieldIfPresent("allocationUnitSize", AllocationUnitSize);
}

// Same contract as the disk reader: members are set one by one, and an error leaves the earlier
// ones changed.
Status MSFTVolume::readJsonFields(const JsonObjectReader& r) {
    TRY(r.get("driveLetter", DriveLetter));
    TRY(r.get("path", Path));
    TRY(r.get("healthStatus", HealthStatus));
    TRY(r.get("operationalStatus", OperationalStatus));
    TRY(r.get("fileSystem", FileSystem));
    TRY(r.get("fileSystemLabel", FileSystemLabel));
    TRY(r.get("fileSystemType", FileSystemType));
    TRY(r.get("size", Size));
    TRY(r.get("sizeRemaining", SizeRemaining));
    TRY(r.get("driveType", DriveType));
    TRY(r.get("dedupMode", DedupMode));
    TRY(r.get("allocationUnitSize", AllocationUnitSize));
    return ok();
}

void MSFTVolume::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeJsonFields(w);
    w.endObject();
}

Result<MSFTVolume> MSFTVolume::readJson(const JsonValue& v) {
    return readRecord<MSFTVolume>(v, "MSFTVolume",
                                  [](const JsonObjectReader& r, MSFTVolume& d) { return d.readJsonFields(r); });
}

void MSFTVolumeInfo::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeJsonFields(w);
    // An empty text drops its key, in step with the base fields: a volume without a size has
    // neither "size" nor "sizeText". A present letter code of 67 gives "driveLetter" 67 and
    // "driveLetterText" "C".
    w.fieldOmitEmpty("driveLetterText", DriveLetterText);
    w.fieldOmitEmpty("healthStatusText", HealthStatusText);
    w.fieldOmitEmpty("fileSystemTypeText", FileSystemTypeText);
    w.fieldOmitEmpty("driveTypeText", DriveTypeText);
    w.fieldOmitEmpty("dedupModeText", DedupModeText);
    w.fieldOmitEmpty("sizeText", SizeText);
    w.fieldOmitEmpty("sizeRemainingText", SizeRemainingText);
    w.endObject();
}

Result<MSFTVolumeInfo> MSFTVolumeInfo::readJson(const JsonValue& v) {
    return readRecord<MSFTVolumeInfo>(v, "MSFTVolumeInfo", [](const JsonObjectReader& r, MSFTVolumeInfo& d) -> Status {
        // The base fields come from the same object, so the numeric codes and their texts are
        // restored together. The two are not checked against each other.
        TRY(d.readJsonFields(r));
        TRY(r.get("driveLetterText", d.DriveLetterText));
        TRY(r.get("healthStatusText", d.HealthStatusText));
        TRY(r.get("fileSystemTypeText", d.FileSystemTypeText));
        TRY(r.get("driveTypeText", d.DriveTypeText));
        TRY(r.get("dedupModeText", d.DedupModeText));
        TRY(r.get("sizeText", d.SizeText));
        TRY(r.get("sizeRemainingText", d.SizeRemainingText));
        return ok();
    });
}

// ---- PartitionSupportedSize ----

void PartitionSupportedSize::writeJson(JsonWriter& w) const {
    w.beginObject();
    // Keys here start with a capital, unlike those of the other records. All four are plain
    // members and not optionals, so they are written whatever their value, including a zero
    // ReturnCode.
    w.field("SizeMin", SizeMin);
    w.field("SizeMax", SizeMax);
    w.field("ReturnCode", ReturnCode);
    w.field("ExtendedStatus", ExtendedStatus);
    w.endObject();
}

Result<PartitionSupportedSize> PartitionSupportedSize::readJson(const JsonValue& v) {
    return readRecord<PartitionSupportedSize>(v, "PartitionSupportedSize",
                                              [](const JsonObjectReader& r, PartitionSupportedSize& d) -> Status {
                                                  // Key spelling has to match the writer's exactly;
                                                  // "sizeMin" would be a different key.
                                                  TRY(r.get("SizeMin", d.SizeMin));
                                                  TRY(r.get("SizeMax", d.SizeMax));
                                                  TRY(r.get("ReturnCode", d.ReturnCode));
                                                  TRY(r.get("ExtendedStatus", d.ExtendedStatus));
                                                  return ok();
                                              });
}

// ---- MSFTPartition / MSFTPartitionInfo ----

void MSFTPartition::writeJsonFields(JsonWriter& w) const {
    w.fieldIfPresent("diskNumber", DiskNumber);
    w.fieldIfPresent("partitionNumber", PartitionNumber);
    w.fieldIfPresent("driveLetter", DriveLetter);
    // A plain list and not an optional, so it needs the omit-empty call. Once written, a partition
    // with an empty list looks the same as one whose list was never filled.
    w.fieldOmitEmpty("accessPaths", AccessPaths);
    w.fieldIfPresent("operationalStatus", OperationalStatus);
    w.fieldIfPresent("transitionState", TransitionState);
    w.fieldIfPresent("size", Size);
    w.fieldIfPresent("mbrType", MbrType);
    w.fieldIfPresent("gptType", GptType);
    w.fieldIfPresent("guid", Guid);
    w.fieldIfPresent("isReadOnly", IsReadOnly);
    w.fieldIfPresent("isOffline", IsOffline);
    // A flag has three states here: true, false and absent. Presence decides whether the key is
    // written, so a known false is not lost.
    w.fieldIfPresent("isSystem", IsSystem);
    w.fieldIfPresent("isBoot", IsBoot);
    w.fieldIfPresent("isActive", IsActive);
    w.fieldIfPresent("isHidden", IsHidden);
    w.fieldIfPresent("isShadowCopy", IsShadowCopy);
    w.fieldIfPresent("noDefaultDriveLetter", NoDefaultDriveLetter);
    w.fieldIfPresent("offset", Offset);
}

// Sets members one by one, with the same partly filled result after an error as the disk and
// volume readers.
Status MSFTPartition::readJsonFields(const JsonObjectReader& r) {
    TRY(r.get("diskNumber", DiskNumber));
    TRY(r.get("partitionNumber", PartitionNumber));
    TRY(r.get("driveLetter", DriveLetter));
    TRY(r.get("accessPaths", AccessPaths));
    TRY(r.get("operationalStatus", OperationalStatus));
    TRY(r.get("transitionState", TransitionState));
    TRY(r.get("size", Size));
    TRY(r.get("mbrType", MbrType));
    TRY(r.get("gptType", GptType));
    TRY(r.get("guid", Guid));
    TRY(r.get("isReadOnly", IsReadOnly));
    TRY(r.get("isOffline", IsOffline));
    TRY(r.get("isSystem", IsSystem));
    TRY(r.get("isBoot", IsBoot));
    TRY(r.get("isActive", IsActive));
    TRY(r.get("isHidden", IsHidden));
    TRY(r.get("isShadowCopy", IsShadowCopy));
    TRY(r.get("noDefaultDriveLetter", NoDefaultDriveLetter));
    TRY(r.get("offset", Offset));
    return ok();
}

void MSFTPartition::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeJsonFields(w);
    w.endObject();
}

Result<MSFTPartition> MSFTPartition::readJson(const JsonValue& v) {
    return readRecord<MSFTPartition>(v, "MSFTPartition",
                                     [](const JsonObjectReader& r, MSFTPartition& d) { return d.readJsonFields(r); });
}

// Keeps the braces apart from the keys, so that another record can take in all the partition keys
// through writeInfoJsonFields and go on adding its own.
void MSFTPartitionInfo::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeInfoJsonFields(w);
    w.endObject();
}

// Has its own name because a second writeJsonFields would hide the base's, and the unqualified
// call below would then call itself without end.
void MSFTPartitionInfo::writeInfoJsonFields(JsonWriter& w) const {
    // Must stay first: base keys lead the object and the added ones follow at the same level.
    writeJsonFields(w);
    w.fieldOmitEmpty("kind", Kind);
    w.fieldOmitEmpty("isUnallocated", IsUnallocated);
    w.fieldOmitEmpty("driveLetterText", DriveLetterText);
    w.fieldOmitEmpty("gptTypeText", GptTypeText);
    w.fieldOmitEmpty("sizeText", SizeText);
    w.fieldOmitEmpty("offsetText", OffsetText);
    // The volume is nested under its own key, which keeps its "size", "path" and "driveLetter"
    // apart from the partition's. Without a volume the key stays, holding null.
    w.fieldOrNull("volume", Volume);
    // Uses the plain call, so false is written out and a reader of the JSON can count on finding
    // this key and the next one.
    w.field("allow", Allow);
    w.field("canReleaseSpace", CanReleaseSpace);
    w.fieldOrNull("supportedSize", SupportedSize);
    w.fieldOmitEmpty("bitLockerStatus", BitLockerStatus);
    // Stays optional so that "not known" differs from "off": an empty optional leaves the key out,
    // while false is written.
    w.fieldIfPresent("bitLockerEnabled", BitLockerEnabled);
    w.fieldOmitEmpty("bitLockerError", BitLockerError);
}

Result<MSFTPartitionInfo> MSFTPartitionInfo::readJson(const JsonValue& v) {
    return readRecord<MSFTPartitionInfo>(v, "MSFTPartitionInfo",
                                         [](const JsonObjectReader& r, MSFTPartitionInfo& d) -> Status {
                                             // Base first, then the added keys in the order
                                             // writeInfoJsonFields writes them. Any failing key,
                                             // in the base or in a nested record, fails the whole
                                             // partition.
                                             TRY(d.readJsonFields(r));
                                             TRY(r.get("kind", d.Kind));
                                             TRY(r.get("isUnallocated", d.IsUnallocated));
                                             TRY(r.get("driveLetterText", d.DriveLetterText));
                                             TRY(r.get("gptTypeText", d.GptTypeText));
                                             TRY(r.get("sizeText", d.SizeText));
                                             TRY(r.get("offsetText", d.OffsetText));
                                             // Fills the optional from the nested object; the
                                             // writer's null stands for no volume.
                                             TRY(r.get("volume", d.Volume));
                                             TRY(r.get("allow", d.Allow));
                                             TRY(r.get("canReleaseSpace", d.CanReleaseSpace));
                                             TRY(r.get("supportedSize", d.SupportedSize));
                                             TRY(r.get("bitLockerStatus", d.BitLockerStatus));
                                             TRY(r.get("bitLockerEnabled", d.BitLockerEnabled));
                                             TRY(r.get("bitLockerError", d.BitLockerError));
                                             return ok();
                                         });
}

}  // namespace orlix::engine
