/*
 * Builds a lab folder from existing disk images and a JSON file that describes their volumes.
 * adoptLab reads the JSON first, copies the images into the new folder, reads the partition tables
 * from those copies and then ties each volume entry to a partition. The steps share one Created
 * value: adoptVolume adds volumes, content records and the Windows location to it, and the machine
 * folders and the saved config are made from it at the end. The source images are opened for
 * reading only.
 */
#include "internal/platform/lab/adopt_lab.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/sha256.h"
#include "internal/platform/lab/create_lab.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/ntfs_volume.h"
#include "internal/platform/lab/partition_copy.h"
#include "internal/platform/lab/recipe.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/volume_start.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// One entry of the volumes file's "volumes" list.
struct AdoptVolume {
    // Position in the volumes file, such as "volumes file volumes[0]", used as the prefix of error
    // messages.
    std::string where;
    uint32_t disk = 0;
    std::optional<uint32_t> partition;  // 1, 2, ... by offset, as the provider numbers them
    // Compared as text with PartitionView::guid, which is why the spelling has to be normalised.
    std::string partitionGuid;          // normalised
    RecipeVolume volume;
    // Set when usedBytes is the text "ntfs"; volume.usedBytes then stays unset and adoptVolume
    // works the number out.
    bool usedFromNtfs = false;
    bool readFiles = true;
};

// A missing key and a null both give an empty text, so callers cannot tell them from an empty
// string; another type is an error.
Result<std::string> textOf(const Json& j, const char* key, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(errorf("%s.%s: want a text", where, key));
    return it->get<std::string>();
}

Result<bool> flagOf(const Json& j, const char* key, const std::string& where, bool fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return fail(errorf("%s.%s: want true or false", where, key));
    return it->get<bool>();
}

// Splits an entry in two: the keys that only adoption knows are handled here, and the rest goes
// through readRecipe so that both kinds of file share one set of volume rules.
Result<AdoptVolume> readVolume(const Json& j, const std::string& where) {
    if (!j.is_object()) return fail(errorf("%s: want an object", where));
    AdoptVolume v;
    v.where = where;
    if (auto it = j.find("disk"); it != j.end()) {
        // Refuses negative and fractional numbers. Without the key the disk stays 0, the first
        // image.
        if (!it->is_number_unsigned()) return fail(errorf("%s.disk: want a disk index", where));
        v.disk = it->get<uint32_t>();
    }
    if (auto it = j.find("partition"); it != j.end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() == 0)
            return fail(errorf("%s.partition: want a partition number from 1", where));
        v.partition = it->get<uint32_t>();
    }
    std::string guid = TRY(textOf(j, "partitionGuid", where));
    if (!guid.empty()) {
        auto g = gpt::parseGuid(guid);
        if (!g) return fail(errorf("%s.partitionGuid: %w", where, g.error()));
        v.partitionGuid = gpt::formatGuid(*g);
    }
    // The two sides are equal when both names are given or neither is, so exactly one is accepted.
    if (v.partition.has_value() == !v.partitionGuid.empty())
        return fail(errorf("%s: name the partition by \"partition\" (its number) or \"partitionGuid\"", where));
    // The volume's own fields read as a recipe volume does.
    Json asRecipe = j;
    for (const char* own : {"disk", "partition", "partitionGuid", "usedBytes", "readFiles"}) asRecipe.erase(own);
    if (auto used = j.find("usedBytes"); used != j.end()) {
        // Only the exact text "ntfs" is special; other values go back under usedBytes for
        // readRecipe to judge.
        if (used->is_string() && used->get<std::string>() == "ntfs")
            v.usedFromNtfs = true;
        else
            asRecipe["usedBytes"] = *used;
    }
    // The smallest wrapping that makes the volume a whole recipe. The disk and partition sizes are
    // placeholders and are dropped with the rest of it.
    Json recipe = {{"disks", {{{"size", "1MiB"}, {"partitions", {{{"type", "basic"}, {"size", "512"}, {"volume", asRecipe}}}}}}}};
    auto read = readRecipe(recipe.dump());
    if (!read) return fail(errorf("%s: %w", where, read.error()));
    v.volume = *read->disks[0].partitions[0].volume;
    v.readFiles = TRY(flagOf(j, "readFiles", where, true));
    return v;
}

struct AdoptFile {
    Recipe parts;
    std::vector<DiskConfig> disks;
    std::vector<AdoptVolume> volumes;
};

// Checks the whole volumes file without touching the disk images; whether a named disk or
// partition exists is left to adoptVolume.
Result<AdoptFile> readAdoptFile(std::string_view text, size_t imageCount) {
    Json j;
    try {
        // The parser throws on malformed text; the exception is turned into an error result here.
        j = Json::parse(text);
    } catch (const std::exception& e) {
        return fail(errorf("volumes file: %s", e.what()));
    }
    if (!j.is_object()) return fail(Error::make("volumes file: want an object"));
    AdoptFile out;
    auto parts = readMachineParts(text);
    if (!parts) return fail(errorf("volumes file: %w", parts.error()));
    out.parts = *parts;
    // One default entry for each image, so with three images and one "disks" entry the last two
    // keep the defaults.
    out.disks.resize(imageCount);
    if (auto it = j.find("disks"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) return fail(Error::make("volumes file disks: want a list"));
        if (it->size() > imageCount)
            return fail(errorf("volumes file disks: %d entries for %d images", it->size(), imageCount));
        for (size_t i = 0; i < it->size(); ++i) {
            // Disk facts read as a recipe disk does; the size comes from the image.
            Json d = (*it)[i];
            if (!d.is_object()) return fail(errorf("volumes file disks[%d]: want an object", i));
            // Overwrites a size given in the file, and partitions are removed, because both are
            // facts of the image.
            d["size"] = "1MiB";
            d.erase("partitions");
            auto read = readRecipe(Json{{"disks", {d}}}.dump());
            if (!read) return fail(errorf("volumes file disks[%d]: %w", i, read.error()));
            out.disks[i] = read->disks[0].config;
        }
    }
    if (auto it = j.find("volumes"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) return fail(Error::make("volumes file volumes: want a list"));
        for (size_t i = 0; i < it->size(); ++i)
            out.volumes.push_back(TRY(readVolume((*it)[i], format("volumes file volumes[%d]", i))));
    }
    return out;
}

// Gives nullptr for an unknown disk as well as an unknown partition; adoptVolume tells the two
// apart for its message.
const PartitionView* findPartitionOf(const std::vector<DiskView>& disks, const AdoptVolume& v) {
    if (v.disk >= disks.size()) return nullptr;
    for (const PartitionView& p : disks[v.disk].partitions)
        if (v.partition ? p.partitionNumber == *v.partition : p.guid == v.partitionGuid) return &p;
    return nullptr;
}

struct NtfsFacts {
    uint64_t smallestSize = 0;
    std::vector<RecipeFile> files;
    std::vector<ContentRecord> records;
    uint64_t fileBytes = 0;
};

// Reads what the lab keeps of an NTFS: the smallest size, and (when asked)
// every file and folder with the hash of each file.
Result<NtfsFacts> readNtfs(const std::string& dir, const DiskView& d, const PartitionView& p, bool readFiles) {
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::Read));
    // The NTFS calls below work on a path, so the partition's byte range is first copied out of
    // the disk image.
    PartitionCopy copy = TRY(PartitionCopy::make(image, p.offset, p.size, dir));
    NtfsFacts facts;
    facts.smallestSize = TRY(ntfsSizes(copy.path())).smallestSize;
    ContentRecord fsRecord;
    fsRecord.partitionGuid = p.guid;
    fsRecord.fileSystem = "ntfs";
    // This record has no path and stands for the file system itself; it is kept even when files
    // are not read.
    facts.records.push_back(fsRecord);
    if (!readFiles) return facts;
    for (const std::string& item : TRY(listNtfs(copy.path()))) {
        RecipeFile f;
        // A trailing backslash marks a folder: "Users\" becomes the path "Users" with dir set, and
        // gets no hash record.
        if (item.ends_with('\\')) {
            f.path = item.substr(0, item.size() - 1);
            f.dir = true;
            facts.files.push_back(f);
            continue;
        }
        f.path = item;
        // The whole content stays in memory, because writeVolumeFiles needs it after this copy is
        // gone.
        f.text = TRY(readNtfsFile(copy.path(), item));
        ContentRecord r = fsRecord;
        r.path = item;
        r.sha256 = TRY(sha256Hex(*f.text));
        // Must come before f is moved into the list below.
        facts.fileBytes += f.text->size();
        facts.records.push_back(r);
        facts.files.push_back(std::move(f));
    }
    return facts;
}

Result<std::string> bootSector(const DiskView& d, const PartitionView& p) {
    HostFile image = TRY(HostFile::open(d.imagePath, HostOpen::Read));
    std::string bytes(512, '\0');
    size_t n = TRY(image.readAt(std::as_writable_bytes(std::span(bytes)), p.offset));
    // A short read shortens the text, so the zero filler is not taken for disk content.
    bytes.resize(n);
    return bytes;
}

// Adds one entry to c. Entries are handled in file order, and each is checked against the volumes
// already added.
Status adoptVolume(const fs::path& dir, const std::vector<DiskView>& disks, AdoptVolume& v, Created& c) {
    const PartitionView* p = findPartitionOf(disks, v);
    if (v.disk >= disks.size()) return fail(errorf("%s.disk: there is no disk %d", v.where, v.disk));
    if (p == nullptr) {
        std::string which = v.partition ? format("number %d", *v.partition) : "{" + v.partitionGuid + "}";
        return fail(errorf("%s: disk %d has no partition %s (it has %d)", v.where, v.disk, which,
                           disks[v.disk].partitions.size()));
    }
    for (const VolumeConfig& other : c.config.volumes) {
        if (other.partitionGuid == p->guid)
            return fail(errorf("%s: partition {%s} already has a volume", v.where, p->guid));
        // Volumes without a letter may repeat; a letter may be used once.
        if (!v.volume.letter.empty() && other.driveLetter == v.volume.letter)
            return fail(errorf("%s.letter: %s: is used twice", v.where, v.volume.letter));
    }
    const DiskView& d = disks[v.disk];
    const std::string boot = TRY(bootSector(d, *p));
    // The boot sector decides how the partition is treated, not the fileSystem named in the
    // volumes file.
    const bool ntfs = looksLikeNtfs(boot);
    if (v.usedFromNtfs && !ntfs)
        return fail(errorf("%s.usedBytes: partition {%s} holds no NTFS to read it from", v.where, p->guid));
    uint64_t used = 0;
    if (ntfs) {
        auto facts = readNtfs(dir.string(), d, *p, v.readFiles);
        if (!facts) return fail(errorf("%s: partition {%s}: %w", v.where, p->guid, facts.error()));
        for (RecipeFile& f : facts->files) v.volume.files.push_back(std::move(f));
        for (ContentRecord& r : facts->records) c.config.contents.push_back(std::move(r));
        // As with a made NTFS: used bytes and the folder's files add up to what NTFS uses.
        const uint64_t inUse = facts->smallestSize;
        // A given usedBytes wins. Otherwise 50,000,000 bytes in use with 20,000,000 in files
        // leaves 30,000,000. If the files add up to more, the result is 0, since the unsigned
        // subtraction would wrap.
        used = v.volume.usedBytes ? *v.volume.usedBytes
                                  : (inUse > facts->fileBytes ? inUse - facts->fileBytes : 0);
    } else {
        // Without NTFS there is nothing to measure, so the number has to come from the volumes
        // file.
        if (!v.volume.usedBytes)
            return fail(errorf("%s.usedBytes: is required: partition {%s} holds no NTFS to read it from", v.where,
                               p->guid));
        used = *v.volume.usedBytes;
        if (looksLikeFatBoot(boot)) {
            ContentRecord r;
            r.partitionGuid = p->guid;
            r.fileSystem = "fat";
            c.config.contents.push_back(r);
        }
    }
    VolumeConfig vc;
    vc.partitionGuid = p->guid;
    // Derived from the disk index and partition number when none is given, so the same input gives
    // the same volume GUID.
    vc.guid = v.volume.guid.empty() ? derivedGuid(2, v.disk, p->partitionNumber) : v.volume.guid;
    vc.driveLetter = v.volume.letter;
    vc.fileSystem = v.volume.fileSystem;
    vc.label = v.volume.label;
    // Keeps used bytes from exceeding the partition, whichever source they came from.
    vc.usedBytes = std::min(used, p->size);
    vc.allocationUnitSize = v.volume.allocationUnitSize;
    // Letter C gives volumes/C; without a letter, partition 3 of disk 0 gives volumes/disk0-part3.
    vc.folder = "volumes/" + (vc.driveLetter.empty() ? format("disk%d-part%d", v.disk, p->partitionNumber)
                                                     : vc.driveLetter);
    vc.busy = v.volume.busy;
    vc.bitLocker = v.volume.bitLocker;
    vc.start = ntfs ? VolumeStart::Ntfs : looksLikeFatBoot(boot) ? VolumeStart::Fat : VolumeStart::Unchecked;
    // Needs the files read from the NTFS to be in v.volume already, as they are written out
    // together with those listed in the entry.
    TRY(writeVolumeFiles(dir.string(), (dir / vc.folder).string(), v.volume, v.where));
    // The first volume marked as Windows wins; later ones do not replace it.
    if (v.volume.windows && c.windowsFolder.empty()) {
        c.windowsLetter = vc.driveLetter;
        c.windowsFolder = (dir / vc.folder).string();
        c.windowsPartition = vc.partitionGuid;
    }
    c.config.volumes.push_back(std::move(vc));
    return ok();
}

}  // namespace

Status adoptLab(const std::vector<std::string>& images, std::string_view volumesJson, const std::string& dirText) {
    if (images.empty()) return fail(Error::make("adopt: at least one disk image is required"));
    // Comes before the folder is created, so a bad volumes file leaves nothing behind.
    AdoptFile file = TRY(readAdoptFile(volumesJson, images.size()));
    std::error_code ec;
    fs::path dir = fs::absolute(dirText, ec).lexically_normal();
    if (ec) return fail(errorf("adopt %s: %s", dirText, ec.message()));
    // An existing empty folder is accepted; a plain file or a folder with content is refused.
    if (fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)))
        return fail(errorf("adopt %s: the folder exists and is not empty", dir.string()));
    for (const char* sub : {"disks", "volumes", "x"}) {
        fs::create_directories(dir / sub, ec);
        if (ec) return fail(errorf("adopt %s: %s", (dir / sub).string(), ec.message()));
    }
    Created c;
    c.config.faults = file.parts.faults;
    c.config.valueStyle = file.parts.valueStyle;
    c.config.rawWritesNeedLock = file.parts.rawWritesNeedLock;
    for (uint32_t i = 0; i < images.size(); ++i) {
        // Values from the volumes file are kept and only gaps are filled. Disk 2 gets
        // disks/disk2.img and, if unset, the serial number LAB-0002.
        DiskConfig dc = file.disks[i];
        dc.image = format("disks/disk%d.img", i);
        if (dc.serialNumber.empty()) dc.serialNumber = format("LAB-%04d", i);
        if (dc.location.empty()) dc.location = format("PCIROOT(0)#PCI(1D00)#NVME(P00T%02dL00)", i);
        if (dc.model.empty()) dc.model = "LAB DISK";
        // Follows the model default, so an unnamed disk gets "LAB DISK" for both.
        if (dc.friendlyName.empty()) dc.friendlyName = dc.model;
        HostFile from = TRY(HostFile::open(images[i], HostOpen::Read));
        const uint64_t size = TRY(from.size());
        // With 512-byte sectors an image of 1,000,000 bytes leaves a remainder of 64 and is
        // refused, as is an empty one.
        if (size == 0 || size % dc.logicalSectorSize != 0)
            return fail(errorf("adopt %s: %d bytes is not a whole number of %d-byte sectors", images[i], size,
                               dc.logicalSectorSize));
        TRY(copySparse(from, 0, size, (dir / dc.image).string()));
        c.config.disks.push_back(std::move(dc));
    }
    // Reads the copies inside the lab folder, so the images must be copied and listed in
    // c.config.disks by now.
    std::vector<DiskView> disks = TRY(readAllDisks(dir.string(), c.config));
    // Checked for every disk before volumes are adopted; the message gives the problem of both GPT
    // copies.
    for (const DiskView& d : disks)
        if (d.table() == nullptr)
            return fail(errorf("adopt %s: no valid GPT: primary: %s; backup: %s", images[d.number],
                               d.gpt.primary.problem, d.gpt.backup.problem));
    for (AdoptVolume& v : file.volumes) TRY(adoptVolume(dir, disks, v, c));
    // Runs after the volume loop, when c holds the Windows letter, folder and partition if an
    // entry named them.
    setMachine(file.parts.machine, c);
    TRY(createMachineFolders(c, dir));
    // Saved once disks, volumes and machine folders are in place, and before a LabContext is
    // opened on the folder.
    TRY(saveLabConfig(c.config, dir.string()));
    LabContext ctx(dir.string(), {});
    ctx.event("lab.adopt",
              {{"disks", uint64_t{c.config.disks.size()}}, {"volumes", uint64_t{c.config.volumes.size()}}});
    return ok();
}

}  // namespace orlix::lab
