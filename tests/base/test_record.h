// A record with every kind of key the writer and reader support, mirroring
// the struct the JSON golden vectors were made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::testing {

// Nested part of Record. Its omitted keys are lossless, since a missing count or tags reads back
// as the default 0 or empty list.
struct Inner {
    // Must stay equal to the name given to open() in readJson, because error texts name the type
    // both as Inner.count and as []Inner.
    static constexpr std::string_view kJsonTypeName = "Inner";
    std::string name;
    uint64_t count = 0;
    // Absent is written as null, whereas an empty string is written as such, so the two stay
    // distinct.
    std::optional<std::string> note;
    std::vector<std::string> tags;

    void writeJson(JsonWriter& w) const {
        w.beginObject();
        w.field("name", name);
        w.fieldOmitEmpty("count", count);
        w.fieldOrNull("note", note);
        w.fieldOmitEmpty("tags", tags);
        w.endObject();
    }
    // Each TRY returns the first error at once, so a caller gets either a complete Inner or an
    // error and no partly filled value.
    static Result<Inner> readJson(const JsonValue& v) {
        const JsonObjectReader r = TRY(JsonObjectReader::open(v, "Inner"));
        Inner x;
        TRY(r.get("name", x.name));
        TRY(r.get("count", x.count));
        TRY(r.get("note", x.note));
        TRY(r.get("tags", x.tags));
        return x;
    }
};

struct Record {
    std::string text;
    uint64_t big = 0;
    int64_t small = 0;
    bool flag = false;
    uint32_t number = 0;
    std::string label;
    bool enabled = false;
    std::optional<uint64_t> maybe;
    std::optional<Inner> nothing;
    Inner child;
    std::optional<std::vector<Inner>> children;  // absent is written as null
    std::optional<std::vector<int64_t>> numbers;

    // The order of these calls is the order of keys in the output, and the golden texts depend on
    // it. Moving a line breaks them even though the data is the same.
    void writeJson(JsonWriter& w) const {
        w.beginObject();
        w.field("text", text);
        w.field("big", big);
        w.field("small", small);
        w.field("flag", flag);
        w.fieldOmitEmpty("number", number);
        w.fieldOmitEmpty("label", label);
        w.fieldOmitEmpty("enabled", enabled);
        // Tests for presence and not for value, so a maybe of 0 is still written.
        w.fieldIfPresent("maybe", maybe);
        w.fieldOrNull("nothing", nothing);
        w.field("child", child);
        w.fieldOrNull("children", children);
        w.fieldOrNull("numbers", numbers);
        w.endObject();
    }
    static Result<Record> readJson(const JsonValue& v) {
        const JsonObjectReader r = TRY(JsonObjectReader::open(v, "Record"));
        // Starts from the defaults above, which remain for keys the document lacks or, in plain
        // fields, sets to null.
        Record x;
        TRY(r.get("text", x.text));
        TRY(r.get("big", x.big));
        TRY(r.get("small", x.small));
        TRY(r.get("flag", x.flag));
        TRY(r.get("number", x.number));
        TRY(r.get("label", x.label));
        TRY(r.get("enabled", x.enabled));
        TRY(r.get("maybe", x.maybe));
        TRY(r.get("nothing", x.nothing));
        TRY(r.get("child", x.child));
        TRY(r.get("children", x.children));
        TRY(r.get("numbers", x.numbers));
        return x;
    }
};

// Parses and decodes in one step. A syntax error and a type error come back through the same
// Result, and the Record owns its strings, so text need not outlive the call.
inline Result<Record> readRecord(std::string_view text) {
    const JsonValue v = TRY(JsonValue::parse(text));
    return Record::readJson(v);
}

}  // namespace orlix::testing
