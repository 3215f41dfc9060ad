// The parts of lab making that createLab and adoptLab share: the machine
// from a recipe's "machine" object, its folders, and a volume's folder of
// files. lab.json is written last by both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/recipe.h"

namespace orlix::lab {

// What a lab is being made of, gathered before lab.json is written.
struct Created {
    LabConfig config;
    std::string windowsLetter;     // a volume with "windows": true
    std::string windowsFolder;     // its host folder
    std::string windowsPartition;  // its partition GUID
};

// A GUID made from a kind (0 disk, 1 partition, 2 volume, 3 FAT serial),
// a disk index and an index on the disk, so labs made twice are equal.
std::string derivedGuid(uint32_t kind, uint32_t disk, uint32_t index);

// Writes the volume's files into `folder` (made when missing). Attributes,
// times and links are applied after every file exists, folders deepest
// first, so making a folder's contents does not change its time.
Status writeVolumeFiles(const std::string& labDir, const std::string& folder, const RecipeVolume& v,
                        const std::string& where);

// Fills c.config.machine (and the Windows volume's boot flag outside WinPE).
void setMachine(const RecipeMachine& machine, Created& c);
// The system drive's folders and the power tools.
Status createMachineFolders(const Created& c, const std::filesystem::path& dir);

}  // namespace orlix::lab
