// The first sector of a volume as the file system drivers see it: Windows
// mounts a volume only when the bytes at the partition's start hold a file
// system it recognises. NTFS and FAT are told by their boot sectors; a
// volume whose content is a lab pattern gets a small header of the lab's
// own (a magic text and the volume GUID) so that it, too, is recognised only
// at its own place.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orlix::lab {

// What the first sector at a volume's GPT place must hold for the volume to
// be recognised: nothing is checked for volumes the lab knows no file system
// of.
enum class VolumeStart { Unchecked, Ntfs, Fat, Lab };

// The bytes read to recognise a volume, from the partition's first byte.
inline constexpr size_t kVolumeStartBytes = 512;

// "ntfs", "fat", "lab"; Unchecked gives "".
std::string_view volumeStartName(VolumeStart s);
std::optional<VolumeStart> parseVolumeStart(std::string_view name);

// The lab's header of a pattern volume: kVolumeStartBytes bytes.
std::string labVolumeHeader(std::string_view volumeGuid);

bool looksLikeFatBoot(std::string_view sector);

// Whether `sector` (the partition's first bytes) holds what `kind` needs;
// Unchecked always does.
bool recognised(VolumeStart kind, std::string_view sector, std::string_view volumeGuid);

}  // namespace orlix::lab
