/*
 * Loads typed fields from one WMI row and keeps the first error until status() is asked. Each read
 * fetches its value through present(), checks its kind, and then either stores it or records a
 * failure. The integer overloads share readUnsigned and pass their own type's maximum as the
 * limit. A caller can chain reads without checks, but must ask status() before using the record.
 */
#include "internal/engine/v1/wmi_row_reader.h"

#include <limits>

#include "internal/base/format.h"
#include "internal/engine/v1/wmi_values.h"

namespace orlix::engine {

using platform::Variant;
using platform::VarType;

namespace {
TypeNamed typeOf(const Variant& v) { return TypeNamed{platform::varTypeName(v.type), ""}; }
}  // namespace

const Variant* WmiRowReader::present(std::string_view name) {
    // Once a read has failed, every property looks absent. Later reads then only clear their
    // outputs, and the first cause is never overwritten.
    if (error_) return nullptr;
    const Variant* v = row_.find(name);
    if (v == nullptr || v->isNullOrEmpty()) return nullptr;
    return v;
}

void WmiRowReader::failWith(std::string_view name, const Error& cause) {
    error_ = errorf("load %s.%s: %w", className_, name, cause);
}

void WmiRowReader::read(std::string_view name, std::optional<std::string>& out) {
    out.reset();
    const Variant* v = present(name);
    if (v == nullptr) return;
    // The payload and the type tag must agree; a string stored under another tag is refused.
    if (const auto* text = std::get_if<std::string>(&v->payload); text && v->type == VarType::Bstr) {
        out = *text;
        return;
    }
    failWith(name, errorf("want a text, got %T", typeOf(*v)));
}

void WmiRowReader::read(std::string_view name, std::optional<bool>& out) {
    out.reset();
    const Variant* v = present(name);
    if (v == nullptr) return;
    if (const auto* flag = std::get_if<bool>(&v->payload); flag && v->type == VarType::Bool) {
        out = *flag;
        return;
    }
    failWith(name, errorf("want a flag, got %T", typeOf(*v)));
}

void WmiRowReader::readUnsigned(std::string_view name, uint64_t max, std::optional<uint64_t>& out) {
    out.reset();
    const Variant* v = present(name);
    if (v == nullptr) return;
    auto value = variantValueToUint64(*v);
    if (!value) return failWith(name, value.error());
    // Refusing beats cutting bits off: 70000 read for a 16-bit field exceeds 65535 and fails,
    // where a plain cast would give 4464.
    if (*value > max) return failWith(name, errorf("value %d out of range", *value));
    out = *value;
}

void WmiRowReader::read(std::string_view name, std::optional<uint16_t>& out) {
    std::optional<uint64_t> wide;
    readUnsigned(name, std::numeric_limits<uint16_t>::max(), wide);
    // The cast loses nothing, since readUnsigned has checked the limit. An absent and a failed
    // value both leave the field empty.
    out = wide ? std::optional<uint16_t>(static_cast<uint16_t>(*wide)) : std::nullopt;
}

void WmiRowReader::read(std::string_view name, std::optional<uint32_t>& out) {
    std::optional<uint64_t> wide;
    readUnsigned(name, std::numeric_limits<uint32_t>::max(), wide);
    out = wide ? std::optional<uint32_t>(static_cast<uint32_t>(*wide)) : std::nullopt;
}

void WmiRowReader::read(std::string_view name, std::optional<uint64_t>& out) {
    // With the largest limit the range check cannot fire, so no narrowing step is needed.
    readUnsigned(name, std::numeric_limits<uint64_t>::max(), out);
}

void WmiRowReader::read(std::string_view name, std::vector<std::string>& out) {
    out.clear();
    const Variant* v = present(name);
    if (v == nullptr) return;
    if (const auto* texts = std::get_if<std::vector<std::string>>(&v->payload)) {
        out = *texts;
        return;
    }
    failWith(name, errorf("want a list of texts, got %T", typeOf(*v)));
}

Status WmiRowReader::status() const {
    if (error_) return fail(*error_);
    return ok();
}

}  // namespace orlix::engine
