/*
 * Turns the storage provider's MSFT_Disk rows into DiskInfo records. The query text selects the
 * columns, a row function loads them by name into a raw record, and the list function runs the
 * query and passes each raw record through makeDiskInfo. The lookup by number builds on the full
 * list and filters it here, so it costs as much as listing every disk and also fails when an
 * unrelated disk's row cannot be loaded.
 */
#include "internal/engine/v1/msft_disk.h"

#include "internal/base/format.h"
#include "internal/engine/v1/provider_bound.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

std::string allDisksQuery() {
    // These 30 columns are the same 30 that msftDiskFromRow reads by name, so a column is added or
    // dropped in both places together.
    return "\nSELECT Path, Location, FriendlyName, UniqueId, UniqueIdFormat, Number, SerialNumber,\n"
           "\tFirmwareVersion, Manufacturer, Model, Size, AllocatedSize, LogicalSectorSize, PhysicalSectorSize,\n"
           "\tLargestFreeExtent, NumberOfPartitions, ProvisioningType, OperationalStatus, HealthStatus, BusType,\n"
           "\tPartitionStyle, Signature, Guid, IsOffline, OfflineReason, IsReadOnly, IsSystem, IsClustered,\n"
           "\tIsBoot, BootFromDisk\n"
           "FROM MSFT_Disk\n";
}

Result<MSFTDisk> msftDiskFromRow(const platform::WmiRow& row) {
    MSFTDisk d;
    WmiRowReader r(row, "MSFT_Disk");
    r.read("Path", d.Path);
    r.read("Location", d.Location);
    r.read("FriendlyName", d.FriendlyName);
    r.read("UniqueId", d.UniqueId);
    r.read("UniqueIdFormat", d.UniqueIdFormat);
    r.read("Number", d.Number);
    r.read("SerialNumber", d.SerialNumber);
    r.read("FirmwareVersion", d.FirmwareVersion);
    r.read("Manufacturer", d.Manufacturer);
    r.read("Model", d.Model);
    r.read("Size", d.Size);
    r.read("AllocatedSize", d.AllocatedSize);
    r.read("LogicalSectorSize", d.LogicalSectorSize);
    r.read("PhysicalSectorSize", d.PhysicalSectorSize);
    r.read("LargestFreeExtent", d.LargestFreeExtent);
    r.read("NumberOfPartitions", d.NumberOfPartitions);
    r.read("ProvisioningType", d.ProvisioningType);
    r.read("OperationalStatus", d.OperationalStatus);
    r.read("HealthStatus", d.HealthStatus);
    r.read("BusType", d.BusType);
    r.read("PartitionStyle", d.PartitionStyle);
    r.read("Signature", d.Signature);
    r.read("Guid", d.Guid);
    r.read("IsOffline", d.IsOffline);
    r.read("OfflineReason", d.OfflineReason);
    r.read("IsReadOnly", d.IsReadOnly);
    r.read("IsSystem", d.IsSystem);
    r.read("IsClustered", d.IsClustered);
    r.read("IsBoot", d.IsBoot);
    r.read("BootFromDisk", d.BootFromDisk);
    // The reads above return nothing to check; the reader is asked once here, before the record is
    // handed out.
    TRY(r.status());
    return d;
}

Result<std::vector<DiskInfo>> QueryAllDisks() {
    auto rows = TRY(boundedWmiQuery(storageWmiNamespace, allDisksQuery()));
    std::vector<DiskInfo> disks;
    disks.reserve(rows.size());
    // The first row that fails to load ends the whole query with its error, so a caller never gets
    // a shortened list.
    for (const auto& row : rows) disks.push_back(makeDiskInfo(TRY(msftDiskFromRow(row))));
    return disks;
}

Result<DiskInfo> queryDiskByNumber(uint32_t diskNumber) {
    auto disks = TRY(QueryAllDisks());
    // A disk without a Number is passed over instead of matching 0. Moving the match out is fine
    // because the list is local and dropped on return.
    for (auto& disk : disks)
        if (disk.Number && *disk.Number == diskNumber) return std::move(disk);
    return fail(errorf("system disk not found: diskNumber=%d", diskNumber));
}

}  // namespace orlix::engine
