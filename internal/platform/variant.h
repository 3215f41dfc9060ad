// A value as the Windows automation layer hands it over: a VARIANT type code
// and its payload. WMI rows and provider method out-parameters both arrive in
// this form, so value conversion and null handling stay portable code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orlix::platform {

// VARIANT type codes (the numeric values of the VT_ constants).
enum class VarType : uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R4 = 4,
    R8 = 5,
    Bstr = 8,
    Dispatch = 9,
    Bool = 11,
    Unknown = 13,
    I1 = 16,
    UI1 = 17,
    UI2 = 18,
    UI4 = 19,
    I8 = 20,
    UI8 = 21,
    Int = 22,
    UInt = 23,
    BstrArray = 0x2008,  // VT_ARRAY | VT_BSTR
};

class AutomationObject;

struct Variant {
    using Payload = std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string, std::vector<std::string>,
                                 std::shared_ptr<AutomationObject>>;
    VarType type = VarType::Empty;
    Payload payload;

    static Variant null() { return {VarType::Null, {}}; }
    static Variant text(std::string s) { return {VarType::Bstr, std::move(s)}; }
    static Variant texts(std::vector<std::string> s) { return {VarType::BstrArray, std::move(s)}; }
    static Variant boolean(bool b) { return {VarType::Bool, b}; }
    static Variant signedOf(VarType t, int64_t v) { return {t, v}; }
    static Variant unsignedOf(VarType t, uint64_t v) { return {t, v}; }
    static Variant real(VarType t, double v) { return {t, v}; }
    static Variant object(std::shared_ptr<AutomationObject> o) { return {VarType::Dispatch, std::move(o)}; }

    bool isNullOrEmpty() const { return type == VarType::Null || type == VarType::Empty; }
};

// Stable, readable name of a variant's type ("VT_BOOL", "VT_R8", ...).
const char* varTypeName(VarType t);

}  // namespace orlix::platform
