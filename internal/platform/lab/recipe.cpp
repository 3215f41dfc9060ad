/*
 * Turns the JSON text of a recipe into plain records and checks it on the way. readParts parses
 * the text and wraps its root in a Field; readMachine, readDisk, readPartition and readVolume then
 * walk down through nested Fields, each of which knows its path for error messages. Members left
 * out keep the defaults of the records, and the first bad member ends the reading with an error.
 * Faults and options are passed on to readLabConfig instead of being read here.
 */
#include "internal/platform/lab/recipe.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/time_text.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace {

using Json = nlohmann::json;

// One JSON object together with its path in the recipe. It only refers to the JSON, so the parsed
// document must outlive each Field made from it. The readers write to `out` only when the member
// is present and not null, which is how callers keep defaults by filling `out` beforehand.
class Field {
public:
    Field(const Json& j, std::string where) : j_(j), where_(std::move(where)) {}

    // A missing member and a null one look the same here; code that must tell them apart uses has
    // or isNull.
    const Json* get(const char* key) const {
        if (!j_.is_object()) return nullptr;
        auto it = j_.find(key);
        return it == j_.end() || it->is_null() ? nullptr : &*it;
    }
    bool has(const char* key) const { return j_.is_object() && j_.contains(key); }
    bool isNull(const char* key) const { return has(key) && j_.at(key).is_null(); }
    Error error(const char* key, std::string_view what) const { return errorf("recipe %s: %s", at(key), what); }
    // With where_ "disks[0]" the key "size" gives "disks[0].size"; the root has an empty path and
    // gives just "disks".
    std::string at(const char* key) const { return where_.empty() ? std::string(key) : where_ + "." + key; }

    Status text(const char* key, std::string& out) const {
        if (const Json* v = get(key)) {
            if (!v->is_string()) return fail(error(key, "want a text"));
            out = v->get<std::string>();
        }
        return ok();
    }
    Status flag(const char* key, bool& out) const {
        if (const Json* v = get(key)) {
            if (!v->is_boolean()) return fail(error(key, "want true or false"));
            out = v->get<bool>();
        }
        return ok();
    }
    // Keeps three states apart: true, false and not given, where `out` stays as it was.
    Status flag(const char* key, std::optional<bool>& out) const {
        if (get(key)) {
            bool b = false;
            TRY(flag(key, b));
            out = b;
        }
        return ok();
    }
    template <class T>
    Status number(const char* key, T& out) const {
        if (const Json* v = get(key)) {
            // The JSON parser stores negative and fractional numbers as other kinds, so they fail
            // the first test. The second stops a narrowing cast from wrapping: 4294967296 for a
            // uint32_t would become 0.
            if (!v->is_number_unsigned() || v->get<uint64_t>() > std::numeric_limits<T>::max())
                return fail(error(key, "want a non-negative integer in range"));
            out = static_cast<T>(v->get<uint64_t>());
        }
        return ok();
    }
    Status size(const char* key, uint64_t& out) const {
        if (const Json* v = get(key)) {
            if (v->is_number_unsigned()) {
                out = v->get<uint64_t>();
            } else if (v->is_string()) {
                // The message of parseSize is wrapped so that the error also names the field.
                auto r = parseSize(v->get<std::string>());
                if (!r) return fail(error(key, r.error().text()));
                out = *r;
            } else {
                return fail(error(key, "want a size: a number of bytes or a text such as \"100MiB\""));
            }
        }
        return ok();
    }
    Status guid(const char* key, std::string& out) const {
        std::string text;
        TRY(this->text(key, text));
        // An empty text counts as not given and leaves `out` alone.
        if (text.empty()) return ok();
        auto g = gpt::parseGuid(text);
        if (!g) return fail(error(key, g.error().text()));
        // Formatting the parsed value again gives every accepted spelling of a GUID the same text.
        out = gpt::formatGuid(*g);
        return ok();
    }
    // Merges the object into the entries `out` already has, matching keys without regard to case.
    // With the default power tools, {"WPEUTIL.EXE": "hang"} changes the value of "wpeutil.exe" to
    // "hang", keeps that entry's spelling and leaves "shutdown.exe" at "succeed".
    Status textMap(const char* key, std::vector<std::pair<std::string, std::string>>& out) const {
        if (const Json* v = get(key)) {
            if (!v->is_object()) return fail(error(key, "want an object of texts"));
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (!it.value().is_string()) return fail(error(key, "want an object of texts"));
                bool replaced = false;
                for (auto& [k, val] : out)
                    if (equalFold(k, it.key())) {
                        val = it.value().get<std::string>();
                        replaced = true;
                    }
                if (!replaced) out.emplace_back(it.key(), it.value().get<std::string>());
            }
        }
        return ok();
    }
    // A missing list gives an empty one. The Fields refer to the elements inside the document, not
    // to copies, and carry their index, as in "disks[0].partitions[2]".
    Result<std::vector<Field>> list(const char* key) const {
        std::vector<Field> out;
        if (const Json* v = get(key)) {
            if (!v->is_array()) return fail(error(key, "want a list"));
            for (size_t i = 0; i < v->size(); ++i) {
                if (!(*v)[i].is_object()) return fail(error(key, "want a list of objects"));
                out.emplace_back((*v)[i], format("%s[%d]", at(key), i));
            }
        }
        return out;
    }
    // The result carries the longer path, so an error further down reads like
    // "machine.network.status".
    std::optional<Field> object(const char* key) const {
        if (const Json* v = get(key); v && v->is_object()) return Field(*v, at(key));
        return std::nullopt;
    }
    const Json& json() const { return j_; }
    const std::string& where() const { return where_; }

private:
    const Json& j_;
    std::string where_;
};

// The short names are tried before the GUID parser, and both ways end in the text of a GUID.
Result<std::string> partitionType(const Field& f) {
    std::string type;
    TRY(f.text("type", type));
    if (type.empty()) return fail(f.error("type", "is required"));
    if (equalFold(type, "efi")) return std::string(gpt::kTypeEfiSystem);
    if (equalFold(type, "msr")) return std::string(gpt::kTypeMsr);
    if (equalFold(type, "basic")) return std::string(gpt::kTypeBasicData);
    if (equalFold(type, "recovery")) return std::string(gpt::kTypeRecovery);
    auto g = gpt::parseGuid(type);
    if (!g) return fail(f.error("type", "want efi, msr, basic, recovery or a GUID"));
    if (gpt::isZero(*g)) return fail(f.error("type", "the zero GUID marks an unused entry"));
    return gpt::formatGuid(*g);
}

Result<RecipeVolume> readVolume(const Field& f) {
    RecipeVolume v;
    TRY(f.text("letter", v.letter));
    if (!v.letter.empty()) {
        // Accepts "c", "C" and "C:" and stores "C". `l` points into v.letter, so the new
        // one-letter text is built from l[0] before the assignment replaces the old one.
        std::string_view l = v.letter;
        if (l.ends_with(':')) l.remove_suffix(1);
        if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0])))
            return fail(f.error("letter", "want one drive letter"));
        v.letter = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
        // Tested after the change to upper case, so "x" and "x:" are refused as well.
        if (v.letter == "X") return fail(f.error("letter", "X: is the WinPE RAM drive"));
    }
    TRY(f.guid("guid", v.guid));
    TRY(f.text("fileSystem", v.fileSystem));
    TRY(f.text("label", v.label));
    // Stays unset when not given, which readPartition relies on to refuse a number beside ntfs
    // content.
    if (f.get("usedBytes")) {
        uint64_t used = 0;
        TRY(f.size("usedBytes", used));
        v.usedBytes = used;
    }
    TRY(f.flag("busy", v.busy));
    TRY(f.number("allocationUnitSize", v.allocationUnitSize));
    TRY(f.flag("windows", v.windows));
    // Three cases: null removes the BitLocker record, an object replaces it, and a missing member
    // keeps the default record of RecipeVolume.
    if (f.isNull("bitLocker")) {
        v.bitLocker.reset();
    } else if (auto b = f.object("bitLocker")) {
        // Both statuses start unset, so an object that gives only one of them leaves the other
        // unset instead of at a default.
        BitLockerConfig c{std::nullopt, std::nullopt};
        uint32_t n = 0;
        if (b->get("protectionStatus")) {
            TRY(b->number("protectionStatus", n));
            c.protectionStatus = n;
        }
        if (b->get("conversionStatus")) {
            TRY(b->number("conversionStatus", n));
            c.conversionStatus = n;
        }
        TRY(b->flag("locked", c.locked));
        v.bitLocker = c;
    }
    for (const Field& file : TRY(f.list("files"))) {
        RecipeFile rf;
        TRY(file.text("path", rf.path));
        if (rf.path.empty()) return fail(file.error("path", "is required"));
        TRY(file.flag("dir", rf.dir));
        // An empty text is still a given text: "text": "" sets rf.text to "", while a missing
        // member leaves it unset.
        if (file.get("text")) {
            std::string t;
            TRY(file.text("text", t));
            rf.text = t;
        }
        if (file.get("size")) {
            uint64_t n = 0;
            TRY(file.size("size", n));
            rf.size = n;
        }
        if (file.get("attributes")) {
            uint32_t a = 0;
            TRY(file.number("attributes", a));
            rf.attributes = a;
        }
        if (file.get("modified")) {
            std::string t;
            TRY(file.text("modified", t));
            auto parsed = parseTimeRFC3339(t);
            // The parser's message is kept and the path of the file entry is put before it.
            if (!parsed) return fail(file.error("modified", parsed.error().text()));
            rf.modifiedNs = parsed->time_since_epoch().count();
        }
        if (file.get("link")) {
            std::string t;
            TRY(file.text("link", t));
            if (t.empty()) return fail(file.error("link", "want a target text"));
            rf.link = t;
        }
        v.files.push_back(std::move(rf));
    }
    return v;
}

Result<RecipePartition> readPartition(const Field& f) {
    RecipePartition p;
    p.type = TRY(partitionType(f));
    TRY(f.guid("guid", p.guid));
    TRY(f.text("name", p.name));
    // The optional keeps an offset of 0 apart from no offset at all.
    if (f.get("offset")) {
        uint64_t off = 0;
        TRY(f.size("offset", off));
        p.offset = off;
    }
    TRY(f.size("gapBefore", p.gapBefore));
    // Needs its own test, because the size reader accepts a missing member silently and p.size
    // would stay 0.
    if (!f.get("size")) return fail(f.error("size", "is required"));
    TRY(f.size("size", p.size));
    TRY(f.number("attributes", p.attributes));
    if (f.get("entry")) {
        uint32_t e = 0;
        TRY(f.number("entry", e));
        p.entry = e;
    }
    if (auto flags = f.object("flags")) {
        TRY(flags->flag("isSystem", p.flags.isSystem));
        TRY(flags->flag("isBoot", p.flags.isBoot));
        TRY(flags->flag("isHidden", p.flags.isHidden));
        TRY(flags->flag("isReadOnly", p.flags.isReadOnly));
        TRY(flags->flag("isOffline", p.flags.isOffline));
        TRY(flags->flag("isShadowCopy", p.flags.isShadowCopy));
        TRY(flags->flag("isActive", p.flags.isActive));
        TRY(flags->flag("noDefaultDriveLetter", p.flags.noDefaultDriveLetter));
    }
    // A missing or empty content leaves p.content unset, which is not the same as "none".
    std::string content;
    TRY(f.text("content", content));
    if (content == "pattern")
        p.content = ContentKind::Pattern;
    else if (content == "fat")
        p.content = ContentKind::Fat;
    else if (content == "ntfs")
        p.content = ContentKind::Ntfs;
    else if (content == "none")
        p.content = ContentKind::None;
    else if (!content.empty())
        return fail(f.error("content", "want pattern, fat, ntfs or none"));
    // Must come before the ntfs checks below, which look at the volume just read.
    if (auto v = f.object("volume")) p.volume = TRY(readVolume(*v));
    if (p.content == ContentKind::Ntfs) {
        // The file system says how much it uses; a second number could only disagree.
        if (!p.volume || !equalFold(p.volume->fileSystem, "NTFS"))
            return fail(f.error("content", "ntfs content needs a volume whose fileSystem is NTFS"));
        if (p.volume->usedBytes)
            return fail(f.error("volume.usedBytes", "is taken from the file system with ntfs content"));
    }
    return p;
}

Result<RecipeDisk> readDisk(const Field& f) {
    RecipeDisk d;
    if (!f.get("size")) return fail(f.error("size", "is required"));
    TRY(f.size("size", d.size));
    TRY(f.number("logicalSectorSize", d.config.logicalSectorSize));
    TRY(f.number("physicalSectorSize", d.config.physicalSectorSize));
    // Checked after reading, so the value from DiskConfig goes through the same test when the
    // recipe gives none. Only the logical size is limited here.
    if (d.config.logicalSectorSize != 512 && d.config.logicalSectorSize != 4096)
        return fail(f.error("logicalSectorSize", "want 512 or 4096"));
    TRY(f.guid("guid", d.guid));
    TRY(f.text("model", d.config.model));
    // The model has to be read before this line and the friendly name after it: a disk with only a
    // model shows the model as its friendly name, and a given friendlyName replaces it.
    d.config.friendlyName = d.config.model;
    TRY(f.text("friendlyName", d.config.friendlyName));
    TRY(f.text("serialNumber", d.config.serialNumber));
    TRY(f.text("manufacturer", d.config.manufacturer));
    TRY(f.text("firmwareVersion", d.config.firmwareVersion));
    TRY(f.text("location", d.config.location));
    TRY(f.number("busType", d.config.busType));
    TRY(f.flag("isBoot", d.config.isBoot));
    TRY(f.flag("isSystem", d.config.isSystem));
    TRY(f.flag("isReadOnly", d.config.isReadOnly));
    TRY(f.flag("isOffline", d.config.isOffline));
    // Partitions keep the order of the recipe, and the first one that fails ends the whole disk.
    for (const Field& p : TRY(f.list("partitions"))) d.partitions.push_back(TRY(readPartition(p)));
    return d;
}

Status readMachine(const Field& f, RecipeMachine& m) {
    TRY(f.flag("winpe", m.winpe));
    TRY(f.textMap("powerTools", m.powerTools));
    // Runs over the merged list, defaults included, and names the tool in the message because the
    // path stops at "powerTools".
    for (const auto& [tool, how] : m.powerTools)
        if (how != "succeed" && how != "fail" && how != "hang" && how != "missing")
            return fail(f.error("powerTools", format("%s: want succeed, fail, hang or missing", tool)));
    TRY(f.text("exitWindows", m.exitWindows));
    // A missing member keeps "succeed" and passes; an empty text is written over it and is
    // refused.
    if (m.exitWindows != "succeed" && m.exitWindows != "fail")
        return fail(f.error("exitWindows", "want succeed or fail"));
    TRY(f.textMap("environment", m.environment));
    // Uses has and not get, so that null counts as given. Null sets the flag and leaves the row
    // unset, an object sets both, and a missing member sets neither.
    if (f.has("operatingSystem")) {
        m.operatingSystemGiven = true;
        if (auto os = f.object("operatingSystem")) {
            OperatingSystemRow row;
            // Shared by both reads; each one runs only when its member is present, so the first
            // value cannot leak into the second.
            std::string v;
            if (os->get("systemDrive")) {
                TRY(os->text("systemDrive", v));
                row.systemDrive = v;
            }
            if (os->get("windowsDirectory")) {
                TRY(os->text("windowsDirectory", v));
                row.windowsDirectory = v;
            }
            m.operatingSystem = row;
        }
    }
    if (auto n = f.object("network")) {
        // A network object without a status therefore means 200; with no network object the
        // defaults of NetworkConfig stay.
        uint32_t status = 200;
        TRY(n->number("status", status));
        m.network.status = static_cast<int>(status);
        TRY(n->text("body", m.network.body));
        TRY(n->text("error", m.network.error));
    }
    TRY(f.text("deviceId", m.deviceId));
    if (f.get("providerBoundMs")) {
        uint64_t bound = 0;
        TRY(f.number("providerBoundMs", bound));
        m.providerBoundMs = bound;
    }
    return ok();
}

}  // namespace

// Reads a whole number, then an optional unit in any case. " 64 KiB " is trimmed to "64 KiB",
// gives n = 64 and the unit "KiB", and so 64 * 1024 = 65536.
Result<uint64_t> parseSize(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // For an unsigned number from_chars takes no sign, so "-1" and "+1" fail here, as do too many
    // digits for 64 bits.
    if (ec != std::errc() || p == s.data()) return fail(errorf("invalid size %q", text));
    // Everything after the last digit is the unit. For "1.5GiB" that is ".5GiB", which matches
    // none below, so fractions are refused.
    std::string_view unit(p, static_cast<size_t>(s.data() + s.size() - p));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    uint64_t mul = 1;
    if (unit.empty() || equalFold(unit, "B"))
        mul = 1;
    else if (equalFold(unit, "KiB") || equalFold(unit, "KB") || equalFold(unit, "K"))
        mul = 1ull << 10;
    else if (equalFold(unit, "MiB") || equalFold(unit, "MB") || equalFold(unit, "M"))
        mul = 1ull << 20;
    else if (equalFold(unit, "GiB") || equalFold(unit, "GB") || equalFold(unit, "G"))
        mul = 1ull << 30;
    else if (equalFold(unit, "TiB") || equalFold(unit, "TB") || equalFold(unit, "T"))
        mul = 1ull << 40;
    else
        return fail(errorf("invalid size %q", text));
    // Dividing first finds the overflow without causing it. For TiB the limit is 16777215:
    // "16777215TiB" passes and "16777216TiB" is refused.
    if (n > UINT64_MAX / mul) return fail(errorf("size %q is too large", text));
    return n * mul;
}

namespace {

// The common part of the two public readers; `withDisks` decides whether the disks are read and
// required.
Result<Recipe> readParts(std::string_view text, bool withDisks) {
    Json j;
    // The parser reports bad JSON by throwing, which is turned into an error result here.
    try {
        j = Json::parse(text);
    } catch (const std::exception& e) {
        return fail(errorf("recipe: %s", e.what()));
    }
    if (!j.is_object()) return fail(Error::make("recipe: want an object"));
    // Refers to `j`, which stays alive until the function returns; the records hold copies of what
    // they take.
    Field root(j, "");
    Recipe r;
    if (auto m = root.object("machine")) TRY(readMachine(*m, r.machine));
    // Without disks the member is not looked at, so whatever it holds neither fails nor shows up
    // in the result.
    if (withDisks) {
        for (const Field& d : TRY(root.list("disks"))) r.disks.push_back(TRY(readDisk(d)));
        if (r.disks.empty()) return fail(Error::make("recipe disks: at least one disk is required"));
    }
    // Faults and options share lab.json's reader, so both accept the same.
    Json rest = Json::object();
    // Only members that are present are copied, so the defaults for the others come from
    // readLabConfig. It takes text, hence the dump.
    rest["version"] = 1;
    if (j.contains("faults")) rest["faults"] = j["faults"];
    if (j.contains("options")) rest["options"] = j["options"];
    auto config = readLabConfig(rest.dump());
    // The paths in this message are those of readLabConfig; only "recipe: " is put before them.
    if (!config) return fail(errorf("recipe: %w", config.error()));
    r.faults = config->faults;
    r.valueStyle = config->valueStyle;
    r.rawWritesNeedLock = config->rawWritesNeedLock;
    return r;
}

}  // namespace

Result<Recipe> readRecipe(std::string_view text) { return readParts(text, true); }

// Unlike readRecipe, this accepts an object without disks.
Result<Recipe> readMachineParts(std::string_view text) { return readParts(text, false); }

}  // namespace orlix::lab
