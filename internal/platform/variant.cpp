/*
 * Maps a type code to a fixed text that callers may keep without freeing, for use in messages such
 * as those of the COM conversions.
 */
#include "internal/platform/variant.h"

namespace orlix::platform {

const char* varTypeName(VarType t) {
    switch (t) {
        case VarType::Empty: return "VT_EMPTY";
        case VarType::Null: return "VT_NULL";
        case VarType::I2: return "VT_I2";
        case VarType::I4: return "VT_I4";
        case VarType::R4: return "VT_R4";
        case VarType::R8: return "VT_R8";
        case VarType::Bstr: return "VT_BSTR";
        case VarType::Dispatch: return "VT_DISPATCH";
        case VarType::Bool: return "VT_BOOL";
        case VarType::Unknown: return "VT_UNKNOWN";
        case VarType::I1: return "VT_I1";
        case VarType::UI1: return "VT_UI1";
        case VarType::UI2: return "VT_UI2";
        case VarType::UI4: return "VT_UI4";
        case VarType::I8: return "VT_I8";
        case VarType::UI8: return "VT_UI8";
        case VarType::Int: return "VT_INT";
        case VarType::UInt: return "VT_UINT";
        case VarType::BstrArray: return "VT_ARRAY|VT_BSTR";
    }
    // Reached by codes outside the enumeration: fromVariant casts the raw type of a value it
    // cannot convert, so VT_DATE (7), for example, ends up here.
    return "VT_UNKNOWN_TYPE";
}

}  // namespace orlix::platform
