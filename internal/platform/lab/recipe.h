// A lab recipe (docs/lab.md) read into records. Errors name the field:
// "recipe disks[0].partitions[2].size: ...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/lab_config.h"

namespace orlix::lab {

struct RecipeFile {
    std::string path;  // Windows path relative to the volume root
    std::optional<std::string> text;
    std::optional<uint64_t> size;
    bool dir = false;  // a folder, or with `link` a directory link
    std::optional<uint32_t> attributes;  // Windows attribute bits
    std::optional<int64_t> modifiedNs;   // since the Unix epoch
    std::optional<std::string> link;     // a symbolic link with this target text
};

struct RecipeVolume {
    std::string letter;
    std::string guid;
    std::string fileSystem = "NTFS";
    std::string label;
    std::optional<uint64_t> usedBytes;
    bool busy = false;
    std::optional<BitLockerConfig> bitLocker = BitLockerConfig{};
    uint32_t allocationUnitSize = 4096;
    bool windows = false;
    std::vector<RecipeFile> files;
};

enum class ContentKind { Pattern, Fat, Ntfs, None };

struct RecipePartition {
    std::string type;  // normalised GUID
    std::string guid;  // normalised, may be empty
    std::string name;
    std::optional<uint64_t> offset;
    uint64_t gapBefore = 0;
    uint64_t size = 0;
    uint64_t attributes = 0;
    std::optional<uint32_t> entry;
    PartitionOverride flags;
    std::optional<ContentKind> content;
    std::optional<RecipeVolume> volume;
};

struct RecipeDisk {
    uint64_t size = 0;
    DiskConfig config;
    std::string guid;
    std::vector<RecipePartition> partitions;
};

struct RecipeMachine {
    bool winpe = true;
    std::vector<std::pair<std::string, std::string>> powerTools = {{"wpeutil.exe", "succeed"},
                                                                   {"shutdown.exe", "succeed"}};
    std::string exitWindows = "succeed";
    std::vector<std::pair<std::string, std::string>> environment;
    bool operatingSystemGiven = false;
    std::optional<OperatingSystemRow> operatingSystem;
    NetworkConfig network;
    std::string deviceId;
    std::optional<uint64_t> providerBoundMs;
};

struct Recipe {
    RecipeMachine machine;
    std::vector<RecipeDisk> disks;
    std::vector<FaultConfig> faults;
    ValueStyle valueStyle = ValueStyle::Wmi;
    bool rawWritesNeedLock = true;
};

Result<Recipe> readRecipe(std::string_view json);

// Only the "machine", "faults" and "options" members of such an object (the
// volumes file of orlix-lab adopt has them too); `disks` stays empty.
Result<Recipe> readMachineParts(std::string_view json);

// "512", "64KiB", "100MiB", "2GiB" (KB, MB, GB mean the same binary units).
Result<uint64_t> parseSize(std::string_view text);

}  // namespace orlix::lab
