// Maps one WMI result row onto a record's optional fields by property name.
// A null or missing property leaves the field absent; a value of the wrong
// kind (a flag where a number belongs, a negative or oversized number, a text
// that is no number) makes the whole row fail to load, naming the class and
// the property. Numbers may arrive as texts because WMI hands 64-bit
// properties over as strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/wmi.h"

namespace orlix::engine {

// The storage management provider's namespace, the operating system's and
// the BitLocker provider's.
inline constexpr std::string_view storageWmiNamespace = "ROOT\\Microsoft\\Windows\\Storage";
inline constexpr std::string_view cimv2WmiNamespace = "Root\\CIMV2";
inline constexpr std::string_view volumeEncryptionWmiNamespace = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";

class WmiRowReader {
public:
    WmiRowReader(const platform::WmiRow& row, std::string_view className) : row_(row), className_(className) {}

    // Each reads the property `name` into `out`. After the first failure
    // further reads do nothing; status() reports it.
    void read(std::string_view name, std::optional<std::string>& out);
    void read(std::string_view name, std::optional<bool>& out);
    void read(std::string_view name, std::optional<uint16_t>& out);
    void read(std::string_view name, std::optional<uint32_t>& out);
    void read(std::string_view name, std::optional<uint64_t>& out);
    // A list of texts; null or missing gives an empty list.
    void read(std::string_view name, std::vector<std::string>& out);

    Status status() const;

private:
    const platform::Variant* present(std::string_view name);
    void readUnsigned(std::string_view name, uint64_t max, std::optional<uint64_t>& out);
    void failWith(std::string_view name, const Error& cause);

    const platform::WmiRow& row_;
    std::string_view className_;
    std::optional<Error> error_;
};

}  // namespace orlix::engine
