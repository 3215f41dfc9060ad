/*
 * Reads MSFT_Partition rows from the storage provider in two ways. Most lookups go through one
 * list query: a WHERE clause is added to a fixed SELECT, the rows become raw records, and the
 * whole set is formatted into MSFTPartitionInfo. The lookup by number narrows to the disk in WQL
 * and picks the partition here. The ObjectId has its own small query, because the list query does
 * not select it; the volume lookup uses it as its key.
 */
#include "internal/engine/v1/msft_partition.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/provider_bound.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {}  // namespace

std::string partitionListQuery(std::string_view whereClause) {
    std::string q =
        "\nSELECT DiskNumber, PartitionNumber, DriveLetter, AccessPaths, OperationalStatus, TransitionState,\n"
        "\tSize, MbrType, GptType, Guid, IsReadOnly, IsOffline, IsSystem, IsBoot, IsActive, IsHidden,\n"
        "\tIsShadowCopy, NoDefaultDriveLetter, Offset\n"
        "FROM MSFT_Partition\n";
    // The clause brings its own WHERE keyword and goes in unescaped, so callers build it from
    // numbers or fixed text. A clause of blanks only counts as none and selects the partitions of
    // all disks.
    if (auto where = trimSpace(whereClause); !where.empty()) {
        q += where;
        q += '\n';
    }
    return q;
}

std::string partitionObjectIDQuery(uint32_t diskNumber, uint32_t partitionNumber) {
    // Both numbers are needed in the condition, since partition numbers repeat from disk to disk.
    return format("\nSELECT ObjectId\nFROM MSFT_Partition\nWHERE DiskNumber = %d AND PartitionNumber = %d\n",
                  diskNumber, partitionNumber);
}

Result<MSFTPartition> msftPartitionFromRow(const platform::WmiRow& row) {
    MSFTPartition p;
    WmiRowReader r(row, "MSFT_Partition");
    r.read("DiskNumber", p.DiskNumber);
    r.read("PartitionNumber", p.PartitionNumber);
    r.read("DriveLetter", p.DriveLetter);
    r.read("AccessPaths", p.AccessPaths);
    r.read("OperationalStatus", p.OperationalStatus);
    r.read("TransitionState", p.TransitionState);
    r.read("Size", p.Size);
    r.read("MbrType", p.MbrType);
    r.read("GptType", p.GptType);
    r.read("Guid", p.Guid);
    r.read("IsReadOnly", p.IsReadOnly);
    r.read("IsOffline", p.IsOffline);
    r.read("IsSystem", p.IsSystem);
    r.read("IsBoot", p.IsBoot);
    r.read("IsActive", p.IsActive);
    r.read("IsHidden", p.IsHidden);
    r.read("IsShadowCopy", p.IsShadowCopy);
    r.read("NoDefaultDriveLetter", p.NoDefaultDriveLetter);
    r.read("Offset", p.Offset);
    // A failed read surfaces only here, so this check has to stay ahead of the return.
    TRY(r.status());
    return p;
}

Result<std::vector<MSFTPartitionInfo>> queryPartitionList(std::string_view whereClause) {
    auto rows = TRY(boundedWmiQuery(storageWmiNamespace, partitionListQuery(whereClause)));
    // Raw records are collected first because formatMSFTPartition takes the whole list at once.
    // One bad row fails the query before any formatting.
    std::vector<MSFTPartition> partitions;
    partitions.reserve(rows.size());
    for (const auto& row : rows) partitions.push_back(TRY(msftPartitionFromRow(row)));
    return formatMSFTPartition(partitions);
}

Result<std::vector<MSFTPartitionInfo>> QueryPartitionsByDiskNumber(uint32_t diskNumber) {
    return queryPartitionList(format("WHERE DiskNumber = %d", diskNumber));
}

Result<MSFTPartitionInfo> queryPartitionByNumber(uint32_t diskNumber, uint32_t partitionNumber) {
    auto partitions = TRY(QueryPartitionsByDiskNumber(diskNumber));
    // Partitions without a number are skipped, so an absent value is never taken for 0. A disk
    // with no partitions ends in the same "not found" error as a wrong number.
    for (auto& p : partitions)
        if (p.PartitionNumber && *p.PartitionNumber == partitionNumber) return std::move(p);
    return fail(errorf("partition not found: diskNumber=%d, partitionNumber=%d", diskNumber, partitionNumber));
}

Result<MSFTPartitionInfo> QueryPartitionByDriveLetter(uint16_t driveLetter) {
    if (driveLetter == 0) return fail(errorf("invalid drive letter: %q", Rune{driveLetter}));
    // The letter is compared as a number and not folded to upper case here: 'C' asks for 67, 'c'
    // would ask for 99. driveLetterToUint16 yields the upper-case code.
    auto partitions = TRY(queryPartitionList(format("WHERE DriveLetter = %d", driveLetter)));
    if (partitions.empty()) return fail(errorf("partition not found by drive letter: %d", driveLetter));
    // If several rows match, the first in provider order wins.
    return std::move(partitions.front());
}

Result<std::string> queryPartitionObjectID(uint32_t diskNumber, uint32_t partitionNumber) {
    auto rows = TRY(boundedWmiQuery(storageWmiNamespace, partitionObjectIDQuery(diskNumber, partitionNumber)));
    // No row, a row without an ObjectId and an empty ObjectId all fall through to the one error at
    // the end; a property that fails to load returns its own error instead.
    if (!rows.empty()) {
        std::optional<std::string> objectId;
        WmiRowReader r(rows.front(), "MSFT_Partition");
        r.read("ObjectId", objectId);
        TRY(r.status());
        if (objectId && !objectId->empty()) return *objectId;
    }
    return fail(errorf("partition objectId not found: diskNumber=%d, partitionNumber=%d", diskNumber, partitionNumber));
}

}  // namespace orlix::engine
