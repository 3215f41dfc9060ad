/*
 * Builds typed WMI rows from the lab's configuration and its disk views, filters them and converts
 * their values. instancesOf chooses a builder by class name and calls the disk reader only for
 * classes that need disks, while volumesOfPartitionObject starts from a partition's ObjectId and
 * finds its volume. matches then tests a row against parsed WHERE conditions, and toVariant turns
 * one value into a Variant of the wanted style. Rows own their values, so they outlive the disk
 * snapshot they came from; the class table is the one thing kept between calls.
 */
#include "internal/platform/lab/wmi_instances.h"

#include <algorithm>
#include <cctype>

#include "internal/base/format.h"

namespace orlix::lab {

namespace {

constexpr std::string_view kStorageNs = "ROOT\\Microsoft\\Windows\\Storage";
constexpr std::string_view kCimv2Ns = "Root\\CIMV2";
constexpr std::string_view kEncryptionNs = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";
// Shared start of the disk and volume ObjectIds. After C++ unescaping it begins
// {1}\\ORLIX-LAB\root/ and goes on with forward slashes. Clients use these ids as keys, so a
// change here changes the identity of those rows.
constexpr std::string_view kProviderPrefix = "{1}\\\\ORLIX-LAB\\root/Microsoft/Windows/Storage/Providers_v2\\";

// Built once, on the first call, and kept until the program ends, which is why findClass may
// return pointers into it. The property names are repeated by the row builders below; a property
// added or renamed in one place must be changed in the other too, or the class description and its
// rows disagree.
const std::vector<ClassInfo>& classes() {
    static const std::vector<ClassInfo> all = {
        {"MSFT_Disk",
         kStorageNs,
         {"ObjectId",
          "Path",
          "Location",
          "FriendlyName",
          "UniqueId",
          "UniqueIdFormat",
          "Number",
          "SerialNumber",
          "FirmwareVersion",
          "Manufacturer",
          "Model",
          "Size",
          "AllocatedSize",
          "LogicalSectorSize",
          "PhysicalSectorSize",
          "LargestFreeExtent",
          "NumberOfPartitions",
          "ProvisioningType",
          "OperationalStatus",
          "HealthStatus",
          "BusType",
          "PartitionStyle",
          "Signature",
          "Guid",
          "IsOffline",
          "OfflineReason",
          "IsReadOnly",
          "IsSystem",
          "IsClustered",
          "IsBoot",
          "BootFromDisk"}},
        {"MSFT_Partition", kStorageNs, {"ObjectId",    "DiskId",      "DiskNumber",        "PartitionNumber",
                                        "DriveLetter", "AccessPaths", "OperationalStatus", "TransitionState",
                                        "Size",        "MbrType",     "GptType",           "Guid",
                                        "IsReadOnly",  "IsOffline",   "IsSystem",          "IsBoot",
                                        "IsActive",    "IsHidden",    "IsShadowCopy",      "NoDefaultDriveLetter",
                                        "Offset"}},
        {"MSFT_Volume",
         kStorageNs,
         {"ObjectId", "UniqueId", "DriveLetter", "Path", "HealthStatus", "OperationalStatus", "FileSystem",
          "FileSystemLabel", "FileSystemType", "Size", "SizeRemaining", "DriveType", "DedupMode",
          "AllocationUnitSize"}},
        {"MSFT_PartitionToVolume", kStorageNs, {"Partition", "Volume"}},
        {"Win32_OperatingSystem", kCimv2Ns, {"SystemDrive", "WindowsDirectory", "Caption", "Version"}},
        {"Win32_ComputerSystemProduct", kCimv2Ns, {"UUID", "Name", "Vendor"}},
        {"Win32_EncryptableVolume",
         kEncryptionNs,
         {"DeviceID", "PersistentVolumeID", "DriveLetter", "ProtectionStatus", "ConversionStatus"}},
    };
    return all;
}

// Whole names are compared, so "FAT32" can't be taken for "FAT" and the order of the tests doesn't
// matter. An empty or unlisted name gives 0.
uint16_t fileSystemType(std::string_view fs) {
    if (equalFold(fs, "NTFS")) return 14;
    if (equalFold(fs, "FAT32")) return 6;
    if (equalFold(fs, "FAT16")) return 5;
    if (equalFold(fs, "FAT")) return 4;
    if (equalFold(fs, "ReFS")) return 15;
    if (equalFold(fs, "exFAT")) return 1;
    return 0;
}

// Drops the dashes and raises the letters: "1a2b-3c4d" becomes "1A2B3C4D". The cast to unsigned
// char is needed because toupper is undefined for negative values.
std::string upperHex(std::string_view guid) {
    std::string out;
    for (char c : guid)
        if (c != '-') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// An empty configuration text becomes a null property instead of an empty string. This also
// affects filtering, because matches never accepts a null, not even against ''.
CimValue optionalText(const std::string& s) { return s.empty() ? CimValue::null() : CimValue::string(s); }

std::vector<Instance> encryptableVolumes(const std::vector<DiskView>& disks) {
    std::vector<Instance> out;
    for (const DiskView& d : disks)
        for (const PartitionView& p : d.partitions) {
            // Only a partition with both a volume and BitLocker settings gives a row; the others
            // are left out, not reported as unprotected.
            if (!p.volume || !p.volume->bitLocker) continue;
            const VolumeConfig& v = *p.volume;
            const BitLockerConfig& b = *v.bitLocker;
            // A locked volume's protection cannot be determined and its
            // conversion status cannot be read.
            const CimValue protection = b.locked             ? CimValue::u32(2)
                                        : b.protectionStatus ? CimValue::u32(*b.protectionStatus)
                                                             : CimValue::null();
            // Locked wins over whatever is configured: with locked set and both statuses 1, the
            // row shows protection 2 and a null conversion. Unlocked, the same settings show 1 and
            // 1, and a status that isn't configured shows as null.
            const CimValue conversion =
                !b.locked && b.conversionStatus ? CimValue::u32(*b.conversionStatus) : CimValue::null();
            Instance i;
            i.className = "Win32_EncryptableVolume";
            i.properties = {
                {"DeviceID", CimValue::string(volumePath(v))},
                {"PersistentVolumeID", CimValue::string("")},
                {"DriveLetter", v.driveLetter.empty() ? CimValue::null() : CimValue::string(v.driveLetter + ":")},
                {"ProtectionStatus", protection},
                {"ConversionStatus", conversion},
            };
            out.push_back(std::move(i));
        }
    return out;
}

// Without an operating system entry in the configuration there is no row at all, so a query
// succeeds with an empty result. With an entry, a missing drive or directory is only a null
// property.
std::optional<Instance> operatingSystem(const LabConfig& config) {
    if (!config.machine.operatingSystem) return std::nullopt;
    const OperatingSystemRow& os = *config.machine.operatingSystem;
    Instance i;
    i.className = "Win32_OperatingSystem";
    i.properties = {
        {"SystemDrive", os.systemDrive ? CimValue::string(*os.systemDrive) : CimValue::null()},
        {"WindowsDirectory", os.windowsDirectory ? CimValue::string(*os.windowsDirectory) : CimValue::null()},
        {"Caption", CimValue::string("Orlix Lab Windows PE")},
        {"Version", CimValue::string("10.0.22621")},
    };
    return i;
}

// The machine's one product row; its UUID is lab.json's machine.deviceId.
Instance computerSystemProduct(const LabConfig& config) {
    Instance i;
    i.className = "Win32_ComputerSystemProduct";
    i.properties = {
        {"UUID", optionalText(config.machine.deviceId)},
        {"Name", CimValue::string("Orlix Lab Machine")},
        {"Vendor", CimValue::string("Orlix Lab")},
    };
    return i;
}

}  // namespace

// Gives the first property of that name in any case. nullptr means the row has no such property,
// which differs from a property whose value is Null. The pointer leads into this instance's vector
// and is valid only while the instance lives and its properties aren't changed.
const CimValue* Instance::find(std::string_view name) const {
    for (const auto& [k, v] : properties)
        if (equalFold(k, name)) return &v;
    return nullptr;
}

const ClassInfo* findClass(std::string_view name) {
    for (const ClassInfo& c : classes())
        if (equalFold(c.name, name)) return &c;
    return nullptr;
}

bool knownNamespace(std::string_view ns) {
    return equalFold(ns, kStorageNs) || equalFold(ns, kCimv2Ns) || equalFold(ns, kEncryptionNs);
}

Instance diskInstance(const DiskView& d) {
    const DiskConfig& c = d.config;
    // A partition table decides three properties together: with one, UniqueId and Guid come from
    // the disk GUID and PartitionStyle is 2. Without one, disk 3 gets UniqueId ORLIXLAB00000003, a
    // null Guid and style 0.
    const bool gpt = d.table() != nullptr;
    Instance i;
    i.className = "MSFT_Disk";
    // The table is dereferenced only when it exists; otherwise guid stays empty, and the
    // properties below test gpt before using it.
    std::string guid = gpt ? gpt::formatGuid(d.table()->header->diskGuid) : std::string();
    std::string inner;
    // The path is placed inside a quoted string in the ObjectId, where a backslash has to be
    // written twice: \\?\disk becomes \\\\?\\disk. The Path property keeps the plain form.
    for (char ch : d.devicePath()) inner += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    // The integer width chosen for each property matters beyond its range, because toVariant
    // selects the Variant type by it: in the Wmi style the u64 Size is handed over as text and the
    // u32 Number as I4.
    i.properties = {
        {"ObjectId", CimValue::string(std::string(kProviderPrefix) +
                                      "WSP_Disk.ObjectId=\"{8f2c0a51-7d3e-4b6a-9c1f-2e5d4a3b6c7d}:DI:" + inner + "\"")},
        {"Path", CimValue::string(d.devicePath())},
        {"Location", optionalText(c.location)},
        {"FriendlyName", CimValue::string(c.friendlyName)},
        {"UniqueId", gpt ? CimValue::string(upperHex(guid)) : CimValue::string(format("ORLIXLAB%08d", d.number))},
        {"UniqueIdFormat", CimValue::u16(8)},
        {"Number", CimValue::u32(d.number)},
        {"SerialNumber", optionalText(c.serialNumber)},
        {"FirmwareVersion", optionalText(c.firmwareVersion)},
        {"Manufacturer", optionalText(c.manufacturer)},
        {"Model", optionalText(c.model)},
        {"Size", CimValue::u64(d.size)},
        {"AllocatedSize", CimValue::u64(d.allocated)},
        {"LogicalSectorSize", CimValue::u32(c.logicalSectorSize)},
        {"PhysicalSectorSize", CimValue::u32(c.physicalSectorSize)},
        {"LargestFreeExtent", CimValue::u64(d.largestFree)},
        {"NumberOfPartitions", CimValue::u32(static_cast<uint32_t>(d.partitions.size()))},
        {"ProvisioningType", CimValue::u16(2)},
        {"OperationalStatus", CimValue::u16(c.isOffline ? 0xD013 : 0xD010)},
        {"HealthStatus", CimValue::u16(0)},
        {"BusType", CimValue::u16(c.busType)},
        {"PartitionStyle", CimValue::u16(gpt ? 2 : 0)},
        {"Signature", CimValue::null()},
        {"Guid", gpt ? CimValue::string("{" + guid + "}") : CimValue::null()},
        {"IsOffline", CimValue::boolean(c.isOffline)},
        {"OfflineReason", c.isOffline ? CimValue::u16(1) : CimValue::null()},
        {"IsReadOnly", CimValue::boolean(c.isReadOnly)},
        {"IsSystem", CimValue::boolean(c.isSystem)},
        {"IsClustered", CimValue::boolean(false)},
        {"IsBoot", CimValue::boolean(c.isBoot)},
        {"BootFromDisk", CimValue::boolean(c.isBoot || c.isSystem)},
    };
    return i;
}

// The row's ObjectId comes from partitionObjectId, the same call volumesOfPartitionObject compares
// with, so an id read from a row can be used to find its volume. DiskId repeats the disk row's
// Path, which lets a client join the two classes.
Instance partitionInstance(const DiskView& d, const PartitionView& p) {
    Instance i;
    i.className = "MSFT_Partition";
    // Kept without braces beside the properties, whereas the Guid property below has them.
    i.partitionGuid = p.guid;
    // Zero stands for no drive letter; DriveLetter is then a Char16 of 0, not a null.
    char16_t letter = 0;
    // Stays null for a partition without a volume. Otherwise it lists the drive root first, if
    // there is a letter, and then the volume path: letter "C" gives "C:\" followed by the volume
    // path.
    CimValue accessPaths = CimValue::null();
    if (p.volume) {
        std::vector<std::string> paths;
        if (!p.volume->driveLetter.empty()) {
            letter = static_cast<char16_t>(p.volume->driveLetter[0]);
            paths.push_back(p.volume->driveLetter + ":\\");
        }
        paths.push_back(volumePath(*p.volume));
        accessPaths = CimValue::strings(std::move(paths));
    }
    i.properties = {
        {"ObjectId", CimValue::string(partitionObjectId(d, p))},
        {"DiskId", CimValue::string(d.devicePath())},
        {"DiskNumber", CimValue::u32(p.diskNumber)},
        {"PartitionNumber", CimValue::u32(p.partitionNumber)},
        {"DriveLetter", CimValue::char16(letter)},
        {"AccessPaths", accessPaths},
        {"OperationalStatus", CimValue::u16(p.isOffline ? 4 : 1)},
        {"TransitionState", CimValue::u16(1)},
        {"Size", CimValue::u64(p.size)},
        {"MbrType", CimValue::null()},
        {"GptType", CimValue::string("{" + p.type + "}")},
        {"Guid", CimValue::string("{" + p.guid + "}")},
        {"IsReadOnly", CimValue::boolean(p.isReadOnly)},
        {"IsOffline", CimValue::boolean(p.isOffline)},
        {"IsSystem", CimValue::boolean(p.isSystem)},
        {"IsBoot", CimValue::boolean(p.isBoot)},
        {"IsActive", CimValue::boolean(p.isActive)},
        {"IsHidden", CimValue::boolean(p.isHidden)},
        {"IsShadowCopy", CimValue::boolean(p.isShadowCopy)},
        {"NoDefaultDriveLetter", CimValue::boolean(p.noDefaultDriveLetter)},
        {"Offset", CimValue::u64(p.offset)},
    };
    return i;
}

// Requires p.volume to be set, since it is dereferenced at once; the callers in this file test it
// first.
Instance volumeInstance(const PartitionView& p) {
    const VolumeConfig& v = *p.volume;
    Instance i;
    i.className = "MSFT_Volume";
    std::string path = volumePath(v);
    std::string inner;
    // Same doubling of backslashes as in diskInstance, for the path quoted inside the ObjectId.
    for (char ch : path) inner += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    // Caps the used bytes at the partition's size so that the unsigned subtraction for
    // SizeRemaining can't wrap. With size 100 and usedBytes 150, used becomes 100 and the
    // remainder 0.
    uint64_t used = std::min(v.usedBytes, p.size);
    // ObjectId must stay the first entry: the association rows in instancesOf take it with
    // properties.front().
    i.properties = {
        {"ObjectId",
         CimValue::string(std::string(kProviderPrefix) +
                          "WSP_Volume.ObjectId=\"{8f2c0a51-7d3e-4b6a-9c1f-2e5d4a3b6c7d}:VO:" + inner + "\"")},
        {"UniqueId", CimValue::string(path)},
        {"DriveLetter",
         v.driveLetter.empty() ? CimValue::char16(0) : CimValue::char16(static_cast<char16_t>(v.driveLetter[0]))},
        {"Path", CimValue::string(path)},
        {"HealthStatus", CimValue::u16(0)},
        {"OperationalStatus", CimValue::u16(2)},
        {"FileSystem", CimValue::string(v.fileSystem)},
        {"FileSystemLabel", CimValue::string(v.label)},
        {"FileSystemType", CimValue::u16(fileSystemType(v.fileSystem))},
        {"Size", CimValue::u64(p.size)},
        {"SizeRemaining", CimValue::u64(p.size - used)},
        {"DriveType", CimValue::u32(3)},
        {"DedupMode", CimValue::u32(4)},
        {"AllocationUnitSize", CimValue::u32(v.allocationUnitSize)},
    };
    return i;
}

// Class names are compared exactly here, so cls should be an entry found by findClass, which has
// already settled the case and holds the spelling used below. A class name that fits no branch
// gives an empty list.
Result<std::vector<Instance>> instancesOf(const ClassInfo& cls, const LabConfig& config, const ProviderDisks& read) {
    std::vector<Instance> out;
    if (cls.name == "Win32_OperatingSystem") {
        if (auto os = operatingSystem(config)) out.push_back(std::move(*os));
        return out;
    }
    if (cls.name == "Win32_ComputerSystemProduct") {
        out.push_back(computerSystemProduct(config));
        return out;
    }
    // Reached only by the classes that need disks, so a failing read can't disturb the two
    // answered from the configuration above. TRY passes the reader's error to the caller, and the
    // shared pointer keeps this snapshot alive during the loops.
    const std::shared_ptr<const std::vector<DiskView>> disks = TRY(read());
    if (cls.name == "Win32_EncryptableVolume") return encryptableVolumes(*disks);
    for (const DiskView& d : *disks) {
        if (cls.name == "MSFT_Disk") {
            out.push_back(diskInstance(d));
            // One row per disk, so its partitions needn't be visited.
            continue;
        }
        for (const PartitionView& p : d.partitions) {
            if (cls.name == "MSFT_Partition") {
                out.push_back(partitionInstance(d, p));
            } else if (cls.name == "MSFT_Volume" && p.volume) {
                out.push_back(volumeInstance(p));
            } else if (cls.name == "MSFT_PartitionToVolume" && p.volume) {
                // An association holds just the two ObjectIds. The volume's is taken from a
                // freshly built volume row, so it is the same text a query for MSFT_Volume
                // returns.
                Instance a;
                a.className = "MSFT_PartitionToVolume";
                a.properties = {{"Partition", CimValue::string(partitionObjectId(d, p))},
                                {"Volume", volumeInstance(p).properties.front().second}};
                out.push_back(std::move(a));
            }
        }
    }
    return out;
}

// Rebuilds each partition's ObjectId and stops at the first that fits. A partition found without a
// volume is a success with an empty list; only an id that fits no partition is an error.
Result<std::vector<Instance>> volumesOfPartitionObject(const ProviderDisks& read, std::string_view objectId) {
    const std::shared_ptr<const std::vector<DiskView>> disks = TRY(read());
    for (const DiskView& d : *disks)
        for (const PartitionView& p : d.partitions) {
            // Object paths compare without regard to case, as WMI keys do.
            if (!equalFold(partitionObjectId(d, p), objectId)) continue;
            std::vector<Instance> out;
            if (p.volume) out.push_back(volumeInstance(p));
            return out;
        }
    return fail(notFound("ExecQuery"));
}

// Every condition must hold, and an empty list accepts any row. The property's type decides which
// literals can match it, with no conversion between text and numbers: Number = '0' doesn't match a
// disk whose Number is 0.
bool matches(const Instance& inst, const std::vector<WqlCondition>& where) {
    for (const WqlCondition& c : where) {
        const CimValue* v = inst.find(c.property);
        // An unknown property makes the row fail to match; it isn't reported as an error.
        if (v == nullptr) return false;
        switch (v->type) {
            case CimType::Null:
            case CimType::StringArray: return false;
            case CimType::Boolean:
                // Booleans are compared as numbers, 1 for true and 0 for false, so a literal of 2
                // matches neither.
                if (c.value.isText || c.value.number != (v->flag ? 1 : 0)) return false;
                break;
            case CimType::String:
                if (!c.value.isText || !equalFold(v->text, c.value.text)) return false;
                break;
            case CimType::Char16:
                // A letter can be given as a character or as its code. The query's character is
                // raised to upper case and the stored one isn't, so 'c' and 'C' both match a
                // stored 67, as does the number 67.
                if (c.value.isText) {
                    if (c.value.text.size() != 1 ||
                        std::toupper(static_cast<unsigned char>(c.value.text[0])) != static_cast<int>(v->number))
                        return false;
                } else if (c.value.number < 0 || static_cast<uint64_t>(c.value.number) != v->number) {
                    return false;
                }
                break;
            default:
                // Takes the unsigned integer types. The sign is tested before the cast, because -1
                // cast to uint64_t would equal the largest 64-bit value.
                if (c.value.isText || c.value.number < 0 || static_cast<uint64_t>(c.value.number) != v->number)
                    return false;
        }
    }
    return true;
}

// Null, boolean and text values convert the same way in every style and return first. Only the
// integer types, with Char16 among them, depend on style.
platform::Variant toVariant(const CimValue& v, ValueStyle style) {
    using platform::Variant;
    using platform::VarType;
    switch (v.type) {
        case CimType::Null: return Variant::null();
        case CimType::Boolean: return Variant::boolean(v.flag);
        case CimType::String: return Variant::text(v.text);
        case CimType::StringArray: return Variant::texts(v.texts);
        default: break;
    }
    const uint64_t n = v.number;
    switch (style) {
        case ValueStyle::Text: return Variant::text(std::to_string(n));
        // Two widths are enough here: UInt64 becomes I8, everything narrower I4.
        case ValueStyle::Signed:
            return v.type == CimType::UInt64 ? Variant::signedOf(VarType::I8, static_cast<int64_t>(n))
                                             : Variant::signedOf(VarType::I4, static_cast<int64_t>(n));
        // Keeps each type's own unsigned width; Char16 shares UI2 with UInt16, and the default
        // case is UInt64.
        case ValueStyle::Typed:
            switch (v.type) {
                case CimType::UInt8: return Variant::unsignedOf(VarType::UI1, n);
                case CimType::UInt16:
                case CimType::Char16: return Variant::unsignedOf(VarType::UI2, n);
                case CimType::UInt32: return Variant::unsignedOf(VarType::UI4, n);
                default: return Variant::unsignedOf(VarType::UI8, n);
            }
        // Follows WMI's automation mapping, where a 64-bit integer travels as decimal text and 16-
        // and 32-bit ones as a signed I4. A UInt32 of 4294967295 therefore arrives as -1, while
        // the same number as UInt64 arrives as "4294967295".
        case ValueStyle::Wmi:
            switch (v.type) {
                case CimType::UInt8: return Variant::unsignedOf(VarType::UI1, n);
                case CimType::Char16: return Variant::signedOf(VarType::I2, static_cast<int16_t>(n));
                case CimType::UInt16:
                case CimType::UInt32: return Variant::signedOf(VarType::I4, static_cast<int32_t>(n));
                default: return Variant::text(std::to_string(n));
            }
    }
    return Variant::null();
}

}  // namespace orlix::lab
