// The provider classes of the lab as instances with typed properties, built
// from the storage view at each call, and their hand-over as Variants in the
// lab's value style.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/wql.h"
#include "internal/platform/variant.h"

namespace orlix::lab {

// CIM property types the classes use.
enum class CimType { Null, Boolean, UInt8, UInt16, UInt32, UInt64, Char16, String, StringArray };

struct CimValue {
    CimType type = CimType::Null;
    uint64_t number = 0;
    bool flag = false;
    std::string text;
    std::vector<std::string> texts;

    static CimValue null() { return {}; }
    static CimValue boolean(bool b) { return {CimType::Boolean, 0, b, {}, {}}; }
    static CimValue u16(uint16_t v) { return {CimType::UInt16, v, false, {}, {}}; }
    static CimValue u32(uint32_t v) { return {CimType::UInt32, v, false, {}, {}}; }
    static CimValue u64(uint64_t v) { return {CimType::UInt64, v, false, {}, {}}; }
    static CimValue char16(char16_t c) { return {CimType::Char16, c, false, {}, {}}; }
    static CimValue string(std::string s) { return {CimType::String, 0, false, std::move(s), {}}; }
    static CimValue strings(std::vector<std::string> s) { return {CimType::StringArray, 0, false, {}, std::move(s)}; }
};

struct Instance {
    std::string className;
    std::vector<std::pair<std::string, CimValue>> properties;
    // Set on MSFT_Partition instances: the partition's unique GUID (normalised).
    std::string partitionGuid;

    const CimValue* find(std::string_view name) const;
};

struct ClassInfo {
    std::string_view name;
    std::string_view wmiNamespace;
    std::vector<std::string_view> properties;
};

// The class of that name (any case), or nullptr.
const ClassInfo* findClass(std::string_view name);
// A namespace the lab serves (any case).
bool knownNamespace(std::string_view wmiNamespace);

// The disks as the provider answers them now, asked for only by the
// classes that need them.
using ProviderDisks = std::function<Result<std::shared_ptr<const std::vector<DiskView>>>()>;

// Every instance of a class, in provider order (disks by number, partitions
// by disk then offset).
Result<std::vector<Instance>> instancesOf(const ClassInfo& cls, const LabConfig& config, const ProviderDisks& disks);
// The MSFT_Volume instances associated with the partition whose ObjectId is
// `objectId`; the error is the provider's "Not found" when no partition has it.
Result<std::vector<Instance>> volumesOfPartitionObject(const ProviderDisks& disks, std::string_view objectId);

// Instances built for one view (used by the automation objects too).
Instance diskInstance(const DiskView& d);
Instance partitionInstance(const DiskView& d, const PartitionView& p);
Instance volumeInstance(const PartitionView& p);

bool matches(const Instance& inst, const std::vector<WqlCondition>& where);
platform::Variant toVariant(const CimValue& v, ValueStyle style);

}  // namespace orlix::lab
