#include "internal/platform/lab/lab_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/volume_start.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace {

using Json = nlohmann::ordered_json;

// Reading helpers: a missing or null member leaves the target as it was; a
// member of the wrong type is an error naming it.
struct Reader {
    // A reference into the parsed document, not a copy: the document must outlive each Reader made
    // from it, as it does inside readLabConfig.
    const Json& j;
    // The path so far, for messages. The root is "lab", list("disks") makes "lab.disks[0]" for the
    // first element, and a bad busType there reads "lab.json lab.disks[0].busType: want an
    // integer".
    std::string where;

    // Treats a written null like a missing member, so the callers keep their default in both
    // cases. Where the two differ, isNull tells them apart.
    const Json* member(const char* key) const {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return nullptr;
        return &*it;
    }
    Error typeError(const char* key, const char* want) const {
        return errorf("lab.json %s.%s: want %s", where, key, want);
    }
    Status text(const char* key, std::string& out) const {
        if (const Json* m = member(key)) {
            if (!m->is_string()) return fail(typeError(key, "a text"));
            out = m->get<std::string>();
        }
        return ok();
    }
    Status flag(const char* key, bool& out) const {
        if (const Json* m = member(key)) {
            if (!m->is_boolean()) return fail(typeError(key, "true or false"));
            out = m->get<bool>();
        }
        return ok();
    }
    // Sets the optional only when the member is there, so "not stated" stays distinct from a
    // stated false.
    Status flag(const char* key, std::optional<bool>& out) const {
        bool v = false;
        if (member(key)) {
            TRY(flag(key, v));
            out = v;
        }
        return ok();
    }
    template <class T>
    Status number(const char* key, T& out) const {
        if (const Json* m = member(key)) {
            // True for signed and unsigned integers alike; 3.0 is a floating-point value in this
            // library and is refused.
            if (!m->is_number_integer()) return fail(typeError(key, "an integer"));
            // The parser stores numbers without a minus sign as unsigned and negative ones as
            // signed, so each half has its own range test. For a uint32_t target, 4294967296 fails
            // the first test, and -1 fails the second because it is below the minimum 0.
            if (m->is_number_unsigned()) {
                uint64_t v = m->get<uint64_t>();
                if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    return fail(typeError(key, "a smaller number"));
                out = static_cast<T>(v);
            } else {
                int64_t v = m->get<int64_t>();
                // The v > 0 test guards the cast to unsigned: without it, -1 would compare as a
                // huge number and be refused for signed targets too.
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
                    return fail(typeError(key, "a number in range"));
                out = static_cast<T>(v);
            }
        }
        return ok();
    }
    template <class T>
    Status number(const char* key, std::optional<T>& out) const {
        // Read into a local first, so a value of the wrong type or range leaves the target as it
        // was.
        T v{};
        if (member(key)) {
            TRY(number(key, v));
            out = v;
        }
        return ok();
    }
    Status texts(const char* key, std::vector<std::string>& out) const {
        if (const Json* m = member(key)) {
            if (!m->is_array()) return fail(typeError(key, "a list of texts"));
            // A list that is present replaces the default instead of adding to it, so [] is the
            // way to ask for none.
            out.clear();
            for (const Json& e : *m) {
                if (!e.is_string()) return fail(typeError(key, "a list of texts"));
                out.push_back(e.get<std::string>());
            }
        }
        return ok();
    }
    Status textMap(const char* key, std::vector<std::pair<std::string, std::string>>& out) const {
        if (const Json* m = member(key)) {
            if (!m->is_object()) return fail(typeError(key, "an object of texts"));
            out.clear();
            // ordered_json iterates in the order of the text, so the pairs keep the order in which
            // lab.json lists them.
            for (auto it = m->begin(); it != m->end(); ++it) {
                if (!it.value().is_string()) return fail(typeError(key, "an object of texts"));
                out.emplace_back(it.key(), it.value().get<std::string>());
            }
        }
        return ok();
    }
    // One Reader per element, each with its index in the path. A missing list gives an empty
    // result, so callers can loop without a test; an element that is not an object fails the whole
    // list.
    Result<std::vector<Reader>> list(const char* key) const {
        std::vector<Reader> out;
        if (const Json* m = member(key)) {
            if (!m->is_array()) return fail(typeError(key, "a list"));
            for (size_t i = 0; i < m->size(); ++i) {
                if (!(*m)[i].is_object()) return fail(typeError(key, "a list of objects"));
                out.push_back(Reader{(*m)[i], format("%s.%s[%d]", where, key, i)});
            }
        }
        return out;
    }
    std::optional<Reader> object(const char* key) const {
        if (const Json* m = member(key); m && m->is_object()) return Reader{*m, where + "." + key};
        return std::nullopt;
    }
    // Tells a written null from a missing member, which member() does not; readVolume needs this
    // for bitLocker.
    bool isNull(const char* key) const {
        auto it = j.find(key);
        return it != j.end() && it->is_null();
    }
};

Status readMachine(const Reader& r, MachineConfig& m) {
    TRY(r.texts("registryKeys", m.registryKeys));
    TRY(r.textMap("environment", m.environment));
    if (auto os = r.object("operatingSystem")) {
        OperatingSystemRow row;
        std::string v;
        if (os->member("systemDrive")) {
            TRY(os->text("systemDrive", v));
            row.systemDrive = v;
        }
        if (os->member("windowsDirectory")) {
            TRY(os->text("windowsDirectory", v));
            row.windowsDirectory = v;
        }
        m.operatingSystem = row;
    } else {
        m.operatingSystem.reset();
    }
    TRY(r.text("ramDrive", m.ramDrive));
    TRY(r.text("localAppData", m.localAppData));
    TRY(r.text("tempFolder", m.tempFolder));
    TRY(r.text("workingFolder", m.workingFolder));
    TRY(r.text("executablePath", m.executablePath));
    TRY(r.textMap("powerTools", m.powerTools));
    TRY(r.text("exitWindows", m.exitWindows));
    if (auto n = r.object("network")) {
        TRY(n->number("status", m.network.status));
        TRY(n->text("body", m.network.body));
        TRY(n->text("error", m.network.error));
    }
    TRY(r.text("deviceId", m.deviceId));
    TRY(r.number("providerBoundMs", m.providerBoundMs));
    TRY(r.number("diskRetryPauseMs", m.diskRetryPauseMs));
    return ok();
}

Status readDisk(const Reader& r, DiskConfig& d) {
    TRY(r.text("image", d.image));
    if (d.image.empty()) return fail(errorf("lab.json %s.image is required", r.where));
    TRY(r.number("logicalSectorSize", d.logicalSectorSize));
    TRY(r.number("physicalSectorSize", d.physicalSectorSize));
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
    // 992. The lower bound comes first because 0 would pass the bit test.
    if (d.logicalSectorSize < 512 || (d.logicalSectorSize & (d.logicalSectorSize - 1)) != 0)
        return fail(errorf("lab.json %s.logicalSectorSize %d is not a power of two of at least 512", r.where,
                           d.logicalSectorSize));
    TRY(r.text("friendlyName", d.friendlyName));
    TRY(r.text("model", d.model));
    TRY(r.text("manufacturer", d.manufacturer));
    TRY(r.text("serialNumber", d.serialNumber));
    TRY(r.text("firmwareVersion", d.firmwareVersion));
    TRY(r.text("location", d.location));
    TRY(r.number("busType", d.busType));
    TRY(r.flag("isBoot", d.isBoot));
    TRY(r.flag("isSystem", d.isSystem));
    TRY(r.flag("isReadOnly", d.isReadOnly));
    TRY(r.flag("isOffline", d.isOffline));
    return ok();
}

Status readOverride(const Reader& r, PartitionOverride& p) {
    TRY(r.text("guid", p.guid));
    // The lookups compare GUID texts exactly, so each one is brought to the same form as it is
    // read, whatever its case or braces in the file.
    p.guid = normalizeGuid(p.guid);
    TRY(r.flag("isSystem", p.isSystem));
    TRY(r.flag("isBoot", p.isBoot));
    TRY(r.flag("isHidden", p.isHidden));
    TRY(r.flag("isReadOnly", p.isReadOnly));
    TRY(r.flag("isOffline", p.isOffline));
    TRY(r.flag("isShadowCopy", p.isShadowCopy));
    TRY(r.flag("isActive", p.isActive));
    TRY(r.flag("noDefaultDriveLetter", p.noDefaultDriveLetter));
    return ok();
}

Status readVolume(const Reader& r, VolumeConfig& v) {
    TRY(r.text("partitionGuid", v.partitionGuid));
    v.partitionGuid = normalizeGuid(v.partitionGuid);
    TRY(r.text("guid", v.guid));
    v.guid = normalizeGuid(v.guid);
    TRY(r.text("driveLetter", v.driveLetter));
    // Accepts a letter with or without a colon and keeps the bare capital: "c:" becomes "C". "C:\"
    // and "12" are refused, and an empty text means the volume has no letter.
    if (!v.driveLetter.empty()) {
        std::string_view l = v.driveLetter;
        if (l.ends_with(':')) l.remove_suffix(1);
        // The cast matters: std::isalpha and std::toupper are undefined for negative char values,
        // which bytes outside ASCII can be.
        if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0])))
            return fail(errorf("lab.json %s.driveLetter %q is not a drive letter", r.where, v.driveLetter));
        v.driveLetter = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
    }
    TRY(r.text("fileSystem", v.fileSystem));
    TRY(r.text("label", v.label));
    TRY(r.number("usedBytes", v.usedBytes));
    TRY(r.number("allocationUnitSize", v.allocationUnitSize));
    TRY(r.text("folder", v.folder));
    TRY(r.flag("busy", v.busy));
    // There are three cases: a written null removes the BitLocker state, an object replaces it,
    // and a missing member leaves what VolumeConfig starts with.
    if (r.isNull("bitLocker")) {
        v.bitLocker.reset();
    } else if (auto b = r.object("bitLocker")) {
        // Both statuses begin without a value, so one the file leaves out or sets to null stays
        // unset instead of taking a default.
        BitLockerConfig c{std::nullopt, std::nullopt};
        TRY(b->number("protectionStatus", c.protectionStatus));
        TRY(b->number("conversionStatus", c.conversionStatus));
        TRY(b->flag("locked", c.locked));
        v.bitLocker = c;
    }
    std::string start;
    TRY(r.text("bootSector", start));
    auto kind = parseVolumeStart(start);
    if (!kind) return fail(errorf("lab.json %s.bootSector %q is not ntfs, fat or lab", r.where, start));
    v.start = *kind;
    // Present once a raw write has been recorded for the volume; labConfigJson writes the same two
    // numbers back.
    if (auto w = r.object("rawWrite")) {
        RawWrite raw;
        TRY(w->number("offset", raw.offset));
        TRY(w->number("size", raw.size));
        v.rawWrite = raw;
    }
    return ok();
}

Status readFault(const Reader& r, FaultConfig& f) {
    TRY(r.text("kind", f.kind));
    static constexpr std::string_view kKinds[] = {"deviceOpen",       "deviceRead", "deviceWrite",   "deviceSync",
                                                  "updateProperties", "method",     "query",         "connect",
                                                  "volumeOpen",       "volumeLock", "volumeDismount", "fileWrite",
                                                  "fileFlush",        "fileChange", "volumeFlush",   "powerLoss",
                                                  "staleLayout",      "stall"};
    if (std::find(std::begin(kKinds), std::end(kKinds), f.kind) == std::end(kKinds))
        return fail(errorf("lab.json %s.kind %q is not a known fault", r.where, f.kind));
    TRY(r.number("disk", f.disk));
    TRY(r.number("offset", f.offset));
    TRY(r.number("length", f.length));
    TRY(r.number("times", f.times));
    if (f.length && *f.length == 0) return fail(errorf("lab.json %s.length: want a number from 1", r.where));
    if (f.times && *f.times == 0) return fail(errorf("lab.json %s.times: want a number from 1", r.where));
    TRY(r.number("afterWrites", f.afterWrites));
    TRY(r.text("method", f.method));
    TRY(r.text("partitionGuid", f.partitionGuid));
    f.partitionGuid = normalizeGuid(f.partitionGuid);
    TRY(r.text("volume", f.volume));
    TRY(r.text("class", f.className));
    if (f.className.empty()) TRY(r.text("namespace", f.className));
    TRY(r.text("error", f.error));
    TRY(r.text("hresult", f.hresult));
    if (!f.hresult.empty() && !wbemFailure("ExecQuery", f.hresult))
        return fail(errorf("lab.json %s.hresult %q is not a provider error the lab answers", r.where, f.hresult));
    TRY(r.number("returnValue", f.returnValue));
    TRY(r.text("extendedStatus", f.extendedStatus));
    TRY(r.text("message", f.message));
    TRY(r.text("path", f.path));
    TRY(r.number("atWrite", f.atWrite));
    TRY(r.text("mode", f.mode));
    TRY(r.number("seed", f.seed));
    TRY(r.number("queries", f.queries));
    TRY(r.number("milliseconds", f.milliseconds));
    if (f.kind == "powerLoss") {
        if (!f.atWrite || *f.atWrite == 0) return fail(errorf("lab.json %s.atWrite: want a number from 1", r.where));
        if (f.mode.empty()) f.mode = "dropUnflushed";
        if (f.mode != "dropUnflushed" && f.mode != "dropRandom" && f.mode != "dropSectors")
            return fail(errorf("lab.json %s.mode %q: want \"dropUnflushed\", \"dropRandom\" or \"dropSectors\"",
                               r.where, f.mode));
    }
    return ok();
}

Json writeOptionalBool(const std::optional<bool>& b) { return b ? Json(*b) : Json(); }

}  // namespace

// The first volume with this GUID, or null. The argument must be in normalised form, since the
// comparison is exact. The pointer leads into `volumes` and is no longer valid once that vector
// grows or the configuration is gone.
const VolumeConfig* LabConfig::volumeOfPartition(std::string_view guid) const {
    for (const VolumeConfig& v : volumes)
        if (v.partitionGuid == guid) return &v;
    return nullptr;
}

// Null means that no override is recorded for the partition. The same rules hold as for
// volumeOfPartition.
const PartitionOverride* LabConfig::overrideOf(std::string_view guid) const {
    for (const PartitionOverride& p : partitions)
        if (p.guid == guid) return &p;
    return nullptr;
}

// The reverse of the style names that readLabConfig accepts; a new style has to be added in both
// places or a saved file cannot be read again. The last return satisfies the path after the
// switch.
std::string_view valueStyleName(ValueStyle s) {
    switch (s) {
        case ValueStyle::Wmi: return "wmi";
        case ValueStyle::Typed: return "typed";
        case ValueStyle::Text: return "text";
        case ValueStyle::Signed: return "signed";
    }
    return "wmi";
}

Result<LabConfig> readLabConfig(std::string_view text) {
    Json j;
    try {
        // Bad JSON makes the parser throw, which is turned into an error result here. The readers
        // check a member's type before taking its value, so they need no such handler.
        j = Json::parse(text);
    } catch (const std::exception& e) {
        return fail(errorf("lab.json: %s", e.what()));
    }
    if (!j.is_object()) return fail(Error::make("lab.json: want an object"));
    LabConfig c;
    Reader r{j, "lab"};
    TRY(r.number("version", c.version));
    // Checked before any section, so a file of another version is refused as such and not with a
    // puzzling error about one of its members.
    if (c.version != 1) return fail(errorf("lab.json: unsupported version %d", c.version));
    if (auto m = r.object("machine")) TRY(readMachine(*m, c.machine));
    // The new element is filled in place, starting from the defaults of its type. When a member is
    // bad, the whole configuration is given up, so a half-filled element does not reach a caller.
    for (const Reader& d : TRY(r.list("disks"))) TRY(readDisk(d, c.disks.emplace_back()));
    for (const Reader& p : TRY(r.list("partitions"))) TRY(readOverride(p, c.partitions.emplace_back()));
    for (const Reader& v : TRY(r.list("volumes"))) TRY(readVolume(v, c.volumes.emplace_back()));
    for (const Reader& x : TRY(r.list("contents"))) {
        ContentRecord& rec = c.contents.emplace_back();
        TRY(x.text("partitionGuid", rec.partitionGuid));
        rec.partitionGuid = normalizeGuid(rec.partitionGuid);
        TRY(x.number("offset", rec.offset));
        TRY(x.number("length", rec.length));
        TRY(x.text("sha256", rec.sha256));
        TRY(x.text("fileSystem", rec.fileSystem));
        TRY(x.text("path", rec.path));
        // A record without a file system describes a byte range by offset and length; one with
        // "ntfs" or "fat" describes content inside that file system. labConfigJson chooses the
        // members it writes by the same test.
        if (!rec.fileSystem.empty() && rec.fileSystem != "ntfs" && rec.fileSystem != "fat")
            return fail(errorf("lab.json %s.fileSystem %q is not ntfs or fat", x.where, rec.fileSystem));
    }
    for (const Reader& f : TRY(r.list("faults"))) TRY(readFault(f, c.faults.emplace_back()));
    if (auto o = r.object("options")) {
        std::string style;
        TRY(o->text("valueStyle", style));
        // An absent style and "wmi" mean the same, and saving writes the name out in either case.
        if (style.empty() || style == "wmi")
            c.valueStyle = ValueStyle::Wmi;
        else if (style == "typed")
            c.valueStyle = ValueStyle::Typed;
        else if (style == "text")
            c.valueStyle = ValueStyle::Text;
        else if (style == "signed")
            c.valueStyle = ValueStyle::Signed;
        else
            return fail(errorf("lab.json options.valueStyle %q is not one of wmi, typed, text, signed", style));
        TRY(o->flag("rawWritesNeedLock", c.rawWritesNeedLock));
    }
    return c;
}

// Reads the file anew at each call and keeps nothing, so the caller gets what is on the host now.
// An unreadable file and invalid content both come back as errors.
Result<LabConfig> loadLabConfig(const std::string& dir) {
    std::string path = (std::filesystem::path(dir) / kLabFile).string();
    std::string text = TRY(readHostFile(path));
    return readLabConfig(text);
}

std::string labConfigJson(const LabConfig& c) {
    Json j;
    j["version"] = c.version;
    Json m;
    m["registryKeys"] = c.machine.registryKeys;
    Json env = Json::object();
    for (const auto& [k, v] : c.machine.environment) env[k] = v;
    m["environment"] = env;
    if (c.machine.operatingSystem) {
        Json os = Json::object();
        os["systemDrive"] =
            c.machine.operatingSystem->systemDrive ? Json(*c.machine.operatingSystem->systemDrive) : Json();
        os["windowsDirectory"] =
            c.machine.operatingSystem->windowsDirectory ? Json(*c.machine.operatingSystem->windowsDirectory) : Json();
        m["operatingSystem"] = os;
    } else {
        m["operatingSystem"] = nullptr;
    }
    m["ramDrive"] = c.machine.ramDrive;
    m["localAppData"] = c.machine.localAppData;
    m["tempFolder"] = c.machine.tempFolder;
    m["workingFolder"] = c.machine.workingFolder;
    if (c.machine.providerBoundMs) m["providerBoundMs"] = *c.machine.providerBoundMs;
    if (c.machine.diskRetryPauseMs) m["diskRetryPauseMs"] = *c.machine.diskRetryPauseMs;
    m["executablePath"] = c.machine.executablePath;
    Json tools = Json::object();
    for (const auto& [k, v] : c.machine.powerTools) tools[k] = v;
    m["powerTools"] = tools;
    m["exitWindows"] = c.machine.exitWindows;
    m["network"] = Json{
        {"status", c.machine.network.status}, {"body", c.machine.network.body}, {"error", c.machine.network.error}};
    if (!c.machine.deviceId.empty()) m["deviceId"] = c.machine.deviceId;
    j["machine"] = m;
    Json disks = Json::array();
    for (const DiskConfig& d : c.disks)
        disks.push_back(Json{{"image", d.image},
                             {"logicalSectorSize", d.logicalSectorSize},
                             {"physicalSectorSize", d.physicalSectorSize},
                             {"friendlyName", d.friendlyName},
                             {"model", d.model},
                             {"manufacturer", d.manufacturer},
                             {"serialNumber", d.serialNumber},
                             {"firmwareVersion", d.firmwareVersion},
                             {"location", d.location},
                             {"busType", d.busType},
                             {"isBoot", d.isBoot},
                             {"isSystem", d.isSystem},
                             {"isReadOnly", d.isReadOnly},
                             {"isOffline", d.isOffline}});
    j["disks"] = disks;
    Json parts = Json::array();
    for (const PartitionOverride& p : c.partitions) {
        Json o{{"guid", "{" + p.guid + "}"}};
        auto put = [&](const char* k, const std::optional<bool>& b) {
            if (b) o[k] = writeOptionalBool(b);
        };
        put("isSystem", p.isSystem);
        put("isBoot", p.isBoot);
        put("isHidden", p.isHidden);
        put("isReadOnly", p.isReadOnly);
        put("isOffline", p.isOffline);
        put("isShadowCopy", p.isShadowCopy);
        put("isActive", p.isActive);
        put("noDefaultDriveLetter", p.noDefaultDriveLetter);
        parts.push_back(o);
    }
    j["partitions"] = parts;
    Json vols = Json::array();
    for (const VolumeConfig& v : c.volumes) {
        Json o{{"partitionGuid", "{" + v.partitionGuid + "}"},
               {"guid", "{" + v.guid + "}"},
               {"driveLetter", v.driveLetter},
               {"fileSystem", v.fileSystem},
               {"label", v.label},
               {"usedBytes", v.usedBytes},
               {"allocationUnitSize", v.allocationUnitSize},
               {"folder", v.folder},
               {"busy", v.busy}};
        if (v.bitLocker) {
            Json b = Json::object();
            b["protectionStatus"] = v.bitLocker->protectionStatus ? Json(*v.bitLocker->protectionStatus) : Json();
            b["conversionStatus"] = v.bitLocker->conversionStatus ? Json(*v.bitLocker->conversionStatus) : Json();
            if (v.bitLocker->locked) b["locked"] = true;
            o["bitLocker"] = b;
        } else {
            o["bitLocker"] = nullptr;
        }
        if (v.start != VolumeStart::Unchecked) o["bootSector"] = std::string(volumeStartName(v.start));
        if (v.rawWrite) o["rawWrite"] = Json{{"offset", v.rawWrite->offset}, {"size", v.rawWrite->size}};
        vols.push_back(o);
    }
    j["volumes"] = vols;
    Json contents = Json::array();
    for (const ContentRecord& r : c.contents) {
        Json o{{"partitionGuid", "{" + r.partitionGuid + "}"}};
        if (!r.fileSystem.empty()) {
            o["fileSystem"] = r.fileSystem;
            if (!r.path.empty()) o["path"] = r.path;
            if (!r.sha256.empty()) o["sha256"] = r.sha256;
        } else {
            o["offset"] = r.offset;
            o["length"] = r.length;
            o["sha256"] = r.sha256;
        }
        contents.push_back(o);
    }
    j["contents"] = contents;
    Json faults = Json::array();
    for (const FaultConfig& f : c.faults) {
        Json o{{"kind", f.kind}};
        if (f.disk) o["disk"] = *f.disk;
        if (f.offset) o["offset"] = *f.offset;
        if (f.length) o["length"] = *f.length;
        if (f.times) o["times"] = *f.times;
        if (f.afterWrites) o["afterWrites"] = *f.afterWrites;
        if (!f.method.empty()) o["method"] = f.method;
        if (!f.partitionGuid.empty()) o["partitionGuid"] = "{" + f.partitionGuid + "}";
        if (!f.volume.empty()) o["volume"] = f.volume;
        if (!f.className.empty()) o[f.kind == "connect" ? "namespace" : "class"] = f.className;
        if (!f.error.empty()) o["error"] = f.error;
        if (!f.hresult.empty()) o["hresult"] = f.hresult;
        if (f.returnValue) o["returnValue"] = *f.returnValue;
        if (!f.extendedStatus.empty()) o["extendedStatus"] = f.extendedStatus;
        if (!f.message.empty()) o["message"] = f.message;
        if (!f.path.empty()) o["path"] = f.path;
        if (f.atWrite) o["atWrite"] = *f.atWrite;
        if (!f.mode.empty()) o["mode"] = f.mode;
        if (f.seed) o["seed"] = *f.seed;
        if (f.queries) o["queries"] = *f.queries;
        if (f.milliseconds) o["milliseconds"] = *f.milliseconds;
        faults.push_back(o);
    }
    j["faults"] = faults;
    j["options"] =
        Json{{"valueStyle", std::string(valueStyleName(c.valueStyle))}, {"rawWritesNeedLock", c.rawWritesNeedLock}};
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Status saveLabConfig(const LabConfig& config, const std::string& dir) {
    std::string path = (std::filesystem::path(dir) / kLabFile).string();
    // The file is replaced by a rename, so a call that reads lab.json meanwhile sees the old text
    // or the new one, not a part of either.
    return writeHostFileAtomic(path, labConfigJson(config));
}

}  // namespace orlix::lab
