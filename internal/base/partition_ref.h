// One partition as a plan names it and the device layer re-finds it: the disk
// it was on, its number, GUID and place when the plan was made, and its drive
// letter and volume path. It travels whole from a plan step to the move, the
// delete and the file migration, so no layer copies it field by field.
//
// The GUID and the letter are put in their one form where text enters (JSON,
// provider rows); comparisons never normalize again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlix {

class JsonWriter;

// A partition's unique GUID as the storage provider and the plan spell it.
// Braces, letter case and surrounding space do not count: two GUIDs are the
// same when their keys are. The text it was parsed from is kept, so a record
// that carries it writes back exactly what it read. The provider's text is
// not always a well-formed GUID (and need not be, to identify), so any text
// parses; blank text is the empty GUID.
class PartitionGuid {
public:
    PartitionGuid() = default;
    static PartitionGuid parse(std::string_view text);

    bool empty() const { return key_.empty(); }
    // Lower case, no braces: "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7".
    const std::string& key() const { return key_; }
    // "{" key "}", the form labels and messages print.
    std::string braced() const { return "{" + key_ + "}"; }
    // As it was given.
    const std::string& text() const { return text_; }

    bool operator==(const PartitionGuid& other) const { return key_ == other.key_; }

private:
    std::string text_;
    std::string key_;
};

// The disk a reference was recorded on. `ID` is the disk's GUID or, failing
// that, its unique id; `SectorSize` the larger of logical and physical.
struct DiskRef {
    std::string ID;
    std::string Path;
    uint64_t Size = 0;
    uint32_t SectorSize = 0;
    std::optional<uint32_t> Number;

    bool operator==(const DiskRef&) const = default;
};

struct PartitionRef {
    DiskRef Disk;
    std::optional<uint32_t> Number;  // absent: not known
    PartitionGuid GUID;              // may be empty
    uint64_t Offset = 0;             // where it was when recorded
    uint64_t Size = 0;
    std::string DriveLetter = {};  // "D:" form or ""
    std::string VolumePath = {};

    bool operator==(const PartitionRef&) const = default;
};

// The fields a move or delete result reports for its partition, in this
// order: "diskID", "diskPath" (left out when empty), "diskSize",
// "diskSectorSize", "diskNumber", "partitionNumber" (0 when absent),
// "partitionGUID" (as given), "originalOffset", "originalSize".
void writePartitionRefFields(JsonWriter& w, const PartitionRef& ref);

}  // namespace orlix
