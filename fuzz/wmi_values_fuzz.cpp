// Rows from the storage provider: property names of the three classes the
// program reads, each with a value of any variant type the bytes choose,
// through the same row readers and conversions the queries use.
#include <string>

#include "fuzz/fuzz_target.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/wmi_values.h"

namespace {

using orlix::platform::Variant;
using orlix::platform::VarType;

// Chosen by a byte modulo the array's length, so adding or reordering names changes what a saved
// input decodes to.
constexpr const char* kNames[] = {
    "Number",        "Path",          "Size",          "LogicalSectorSize", "PhysicalSectorSize", "PartitionStyle",
    "Guid",          "UniqueId",      "BusType",       "IsBoot",            "IsSystem",           "IsOffline",
    "DiskNumber",    "PartitionNumber", "DriveLetter", "Offset",            "GptType",            "IsHidden",
    "AccessPaths",   "ObjectId",      "SizeRemaining", "FileSystem",        "FileSystemLabel",    "DriveType",
    "HealthStatus",  "AllocatedSize", "LargestFreeExtent", "FriendlyName",  "Model",              "SerialNumber",
};

// A forward-only cursor over the input, which it does not own. Past the end it yields zeros, so
// callers need no length checks.
class Bytes {
public:
    explicit Bytes(std::span<const std::byte> d) : d_(d) {}
    bool empty() const { return at_ >= d_.size(); }
    uint8_t byte() { return empty() ? 0 : static_cast<uint8_t>(d_[at_++]); }
    // Big-endian and always eight reads: a lone last byte 0x01 becomes 0x0100000000000000.
    uint64_t word() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }
    std::string text() {
        std::string s;
        // The length is 0 to 23 (a byte of 26 gives 2), cut short where the input ends.
        for (size_t n = byte() % 24; n > 0 && !empty(); --n) s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    std::span<const std::byte> d_;
    size_t at_ = 0;
};

Variant value(Bytes& b) {
    switch (b.byte() % 9) {
        case 0: return Variant::null();
        case 1: return Variant::text(b.text());
        case 2: return Variant::boolean(b.byte() & 1);
        // Takes eight bytes but keeps the low 32 bits, that is the last four read.
        case 3: return Variant::signedOf(VarType::I4, static_cast<int32_t>(b.word()));
        case 4: return Variant::signedOf(VarType::I8, static_cast<int64_t>(b.word()));
        case 5: return Variant::unsignedOf(VarType::UI8, b.word());
        case 6: return Variant::unsignedOf(VarType::UI2, static_cast<uint16_t>(b.word()));
        case 7: return Variant::real(VarType::R8, static_cast<double>(static_cast<int64_t>(b.word())) / 3.0);
        // Braces evaluate left to right, so the same input gives the same two texts in order.
        default: return Variant::texts({b.text(), b.text()});
    }
}

}  // namespace

ORLIX_FUZZ_TARGET(wmi_values) {
    Bytes b(data);
    orlix::platform::WmiRow row;
    // Each round reads at least the name byte, so the loop ends; the cap bounds the row. Names may
    // repeat with different types.
    while (!b.empty() && row.properties.size() < 40) {
        const char* name = kNames[b.byte() % std::size(kNames)];
        Variant v = value(b);
        (void)orlix::engine::variantValueToUint64(v);
        // The conversion above has to come first, since this moves the value away.
        row.properties.emplace_back(name, std::move(v));
    }
    (void)orlix::engine::msftDiskFromRow(row);
    (void)orlix::engine::msftPartitionFromRow(row);
    (void)orlix::engine::msftVolumeFromRow(row);
}
