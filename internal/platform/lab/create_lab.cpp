// createLab: a lab folder from a recipe. Disks first (GPT, then content),
// then volume folders and the machine, and lab.json last, so a folder
// without lab.json is recognisably unfinished.
#include <algorithm>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/sha256.h"
#include "internal/platform/lab/content.h"
#include "internal/platform/lab/create_lab.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/recipe.h"

namespace orlix::lab {

namespace fs = std::filesystem;

// The same arguments give the same GUID, so a recipe without GUIDs makes the same ones on each
// run. `kind` keeps the uses apart: 0 for disks, 1 for partitions, 2 for volumes, 3 for FAT
// serials. Disk 1, kind 2, index 3 gives 6c616200-0001-4002-8003-000010001003. The fixed 4 and 8
// fill the version and variant digits. `kind` and `index` have three hex digits each, so they must
// stay below 0x1000 for the text to keep its length.
std::string derivedGuid(uint32_t kind, uint32_t disk, uint32_t index) {
    return format("6c616200-%04x-4%03x-8%03x-%012x", disk, kind, index, 0x10000000ull + disk * 0x1000ull + index);
}

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The type is compared as text; one not listed gets an empty name.
std::string defaultName(std::string_view type) {
    if (type == gpt::kTypeEfiSystem) return "EFI system partition";
    if (type == gpt::kTypeMsr) return "Microsoft reserved partition";
    if (type == gpt::kTypeBasicData) return "Basic data partition";
    return "";
}

}  // namespace

// Works in two passes. The first makes folders, links and files; the second sets times and
// attributes. They must stay apart because adding an entry to a folder changes the folder's
// modified time, which would overwrite one set earlier. `where` names the recipe entry in errors.
Status writeVolumeFiles(const std::string& labDir, const std::string& folder, const RecipeVolume& v,
                        const std::string& where) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(errorf("%s: create %s: %s", where, folder, ec.message()));
    // Leading slashes are removed because joining an absolute path would replace `folder`
    // altogether. Normalising moves any ".." that is left over to the front: a\..\..\b becomes
    // ../b, which the check in the loop below then refuses.
    auto hostOf = [&](std::string_view windowsRel) {
        std::string rel(windowsRel);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        while (rel.starts_with('/')) rel.erase(rel.begin());
        return fs::path(folder) / fs::path(rel).lexically_normal();
    };
    const std::vector<RecipeFile> files = volumeFiles(v);
    AttributeStore store(labDir);
    for (const RecipeFile& f : files) {
        fs::path p = hostOf(f.path);
        if (p.lexically_relative(folder).string().starts_with(".."))
            return fail(errorf("%s: file path %q leaves the volume", where, f.path));
        // A directory link has both `dir` and `link` set and must go on to the link branch, or a
        // real folder would stand in its place.
        if (f.dir && !f.link) {
            fs::create_directories(p, ec);
            if (ec) return fail(errorf("%s: create %s: %s", where, p.string(), ec.message()));
            continue;
        }
        // Parents are made as needed, so the recipe may list a file without its folders.
        fs::create_directories(p.parent_path(), ec);
        if (ec) return fail(errorf("%s: create %s: %s", where, p.parent_path().string(), ec.message()));
        if (f.link) {
            // The host link holds the Windows target text, as the machine keeps it.
            fs::create_symlink(fs::path(*f.link), p, ec);
            if (ec) return fail(errorf("%s: link %s: %s", where, p.string(), ec.message()));
            // File links get an entry too, with directoryLink false.
            StoredAttributes a;
            a.directoryLink = f.dir;
            TRY(store.put(p.string(), a));
            continue;
        }
        TRY(writeHostFileAtomic(p.string(), recipeFileBytes(f)));
    }
    // Links are left out of the second pass. The pointers lead into `files`, which must not change
    // from here on.
    std::vector<const RecipeFile*> stamped;
    for (const RecipeFile& f : files)
        if (!f.link && (f.attributes || f.modifiedNs)) stamped.push_back(&f);
    // Deepest first; the path is held while its elements are counted.
    auto depth = [&](const RecipeFile* f) {
        const fs::path p = hostOf(f->path);
        return std::distance(p.begin(), p.end());
    };
    // Entries of equal depth keep the order of the recipe.
    std::stable_sort(stamped.begin(), stamped.end(),
                     [&](const RecipeFile* a, const RecipeFile* b) { return depth(a) > depth(b); });
    for (const RecipeFile* f : stamped) {
        const fs::path p = hostOf(f->path);
        if (f->modifiedNs) {
            // The recipe counts nanoseconds from the Unix epoch, while the file clock may have
            // another epoch, hence from_sys.
            const auto sys = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(*f->modifiedNs)));
            fs::last_write_time(p, std::chrono::file_clock::from_sys(sys), ec);
            if (ec) return fail(errorf("%s: set time of %s: %s", where, p.string(), ec.message()));
        }
        if (f->attributes || f->modifiedNs) {
            // put replaces the whole entry, so the stored one is read first and just the given
            // fields are changed.
            StoredAttributes a = store.get(p.string()).value_or(StoredAttributes{});
            // The bits 0x10 and 0x400 are not stored: 0x412 is kept as 0x2.
            if (f->attributes) a.attributes = *f->attributes & ~(0x10u | 0x400u);
            // The access time is set to the modified time, as the recipe entry's one time serves
            // for both.
            if (f->modifiedNs) a.accessedNs = *f->modifiedNs;
            TRY(store.put(p.string(), a));
        }
    }
    return ok();
}

namespace {

// Lays out the whole partition table in memory before it creates the image, so a bad layout is
// reported without leaving an image behind. Then it writes both copies of the table, fills the
// partitions one by one, and adds their records, flags and volumes to `out`. Disks must be made in
// index order: the index names the image, and the disk's place in the config is where it is
// appended.
Status createDisk(const fs::path& dir, uint32_t index, const RecipeDisk& rd, Created& out) {
    const uint32_t ss = rd.config.logicalSectorSize;
    const std::string where = format("recipe disks[%d]", index);
    DiskConfig dc = rd.config;
    dc.image = format("disks/disk%d.img", index);
    if (dc.serialNumber.empty()) dc.serialNumber = format("LAB-%04d", index);
    if (dc.location.empty()) dc.location = format("PCIROOT(0)#PCI(1D00)#NVME(P00T%02dL00)", index);
    // The model gets its default first because friendlyName falls back to it.
    if (dc.model.empty()) dc.model = "LAB DISK";
    if (dc.friendlyName.empty()) dc.friendlyName = dc.model;

    // Rounded down; bytes beyond the last whole sector are not part of the image.
    const uint64_t sectors = rd.size / ss;
    gpt::Guid diskGuid = TRY(gpt::parseGuid(rd.guid.empty() ? derivedGuid(0, index, 0) : rd.guid));
    auto fresh = gpt::freshTable(sectors, ss, diskGuid);
    if (!fresh) return fail(errorf("%s.size: %w", where, fresh.error()));
    gpt::Header primary = fresh->primary, backup = fresh->backup;
    std::vector<std::byte> array(primary.arrayBytes());
    std::vector<bool> usedEntries(primary.numberOfEntries);
    struct Placed {
        uint64_t first, last;
    };
    std::vector<Placed> placed;
    // The first partition starts at the next full MiB after the table: a first usable LBA of 34
    // with 512-byte sectors is byte 17408, which rounds up to 1048576.
    uint64_t cursor = (primary.firstUsableLba * ss + kMiB - 1) / kMiB * kMiB;

    // What the second loop needs once the image exists. `p` points into `rd`, which outlives the
    // list.
    struct Pending {
        const RecipePartition* p;
        uint64_t offset;
        std::string guid;
        std::string pwhere;
    };
    std::vector<Pending> pending;
    for (uint32_t k = 0; k < rd.partitions.size(); ++k) {
        const RecipePartition& p = rd.partitions[k];
        std::string pw = format("%s.partitions[%d]", where, k);
        // Refusing 0 also keeps the last LBA below from ending up before the first.
        if (p.size == 0 || p.size % ss != 0)
            return fail(errorf("%s.size: %d is not a positive multiple of the sector size %d", pw, p.size, ss));
        // A given offset wins, and gapBefore then has no effect. Otherwise the partition follows
        // the one listed before it: after 100 MiB at offset 1 MiB, a gap of 0 gives 101 MiB. The
        // cursor is not rounded to a MiB again.
        uint64_t offset = p.offset ? *p.offset : cursor + p.gapBefore;
        if (offset % ss != 0)
            return fail(errorf("%s.offset: %d is not a multiple of the sector size %d", pw, offset, ss));
        // Both ends are inclusive: 1 MiB at offset 1 MiB with 512-byte sectors is [2048,4095].
        uint64_t first = offset / ss, last = first + p.size / ss - 1;
        if (first < primary.firstUsableLba || last > primary.lastUsableLba)
            return fail(errorf("%s: LBA range [%d,%d] is outside the usable area [%d,%d]", pw, first, last,
                               primary.firstUsableLba, primary.lastUsableLba));
        // Inclusive ranges that merely touch pass: [4096,8191] after [2048,4095] fails the first
        // comparison. Partitions may be listed out of disk order, so the earlier ones are all
        // compared.
        for (const Placed& o : placed)
            if (first <= o.last && o.first <= last)
                return fail(errorf("%s: LBA range [%d,%d] overlaps [%d,%d]", pw, first, last, o.first, o.last));
        placed.push_back({first, last});
        // Without a given entry the partition takes the slot of its place in the list. If
        // partition 0 asks for entry 1, partition 1 must name another one, or its default is
        // taken.
        uint32_t entry = p.entry.value_or(k);
        if (entry >= primary.numberOfEntries || usedEntries[entry])
            return fail(errorf("%s.entry: %d is taken or beyond the %d entries", pw, entry, primary.numberOfEntries));
        usedEntries[entry] = true;
        gpt::Entry e;
        e.type = TRY(gpt::parseGuid(p.type));
        std::string guid = p.guid.empty() ? derivedGuid(1, index, k) : p.guid;
        e.unique = TRY(gpt::parseGuid(guid));
        e.firstLba = first;
        e.lastLba = last;
        e.attributes = p.attributes;
        e.name = p.name.empty() ? defaultName(p.type) : p.name;
        gpt::serializeEntry(e, gpt::entryBytes(std::span<std::byte>(array), primary.sizeOfPartitionEntry, entry));
        cursor = offset + p.size;
        pending.push_back({&p, offset, guid, pw});
    }
    // The checksum covers the whole array, so it is set after the last entry is in place. One
    // array serves both headers.
    gpt::setArrayCrc(primary, array);
    gpt::setArrayCrc(backup, array);

    std::string image = (dir / dc.image).string();
    {
        HostFile f = TRY(HostFile::open(image, HostOpen::CreateExclusive));
        // The full length comes first: the backup table lies at the end, and the untouched ranges
        // read as zeros, which writeFat counts on.
        TRY(f.truncate(sectors * ss));
        TRY(f.writeAt(gpt::protectiveMbr(sectors, ss), 0));
        TRY(f.writeAt(array, primary.partitionEntryLba * ss));
        TRY(f.writeAt(gpt::serializeHeader(primary, ss), primary.currentLba * ss));
        TRY(f.writeAt(array, backup.partitionEntryLba * ss));
        TRY(f.writeAt(gpt::serializeHeader(backup, ss), backup.currentLba * ss));

        for (uint32_t k = 0; k < pending.size(); ++k) {
            const Pending& pd = pending[k];
            const RecipePartition& p = *pd.p;
            // Unless the recipe says otherwise, a partition with a volume gets a pattern and one
            // without stays empty.
            ContentKind kind = p.content.value_or(p.volume ? ContentKind::Pattern : ContentKind::None);
            // Defaults to a quarter of the partition, 100 MiB of 400 MiB, and is capped at its
            // size. Without a volume it is 0, and writePattern then writes the region at the start
            // alone.
            uint64_t used = p.volume ? std::min(p.volume->usedBytes.value_or(p.size / 4), p.size) : 0;
            std::vector<ContentRecord> records;
            const std::string volumeGuid =
                !p.volume ? "" : p.volume->guid.empty() ? derivedGuid(2, index, k) : p.volume->guid;
            if (kind == ContentKind::Pattern) {
                records = TRY(writePattern(f, pd.offset, p.size, used, ss, pd.guid, volumeGuid));
            } else if (kind == ContentKind::Fat) {
                // A FAT partition without a volume is made from a default one. `none` is declared
                // outside the call because `v` may refer to it.
                RecipeVolume none;
                const RecipeVolume& v = p.volume ? *p.volume : none;
                records = TRY(writeFat(f, (dir / ".fat.tmp").string(), pd.offset, p.size, ss, v, pd.guid,
                                       derivedGuid(3, index, k)));
            } else if (kind == ContentKind::Ntfs) {
                auto made = writeNtfs(f, dir.string(), pd.offset, p.size, ss, *p.volume, pd.guid);
                if (!made) return fail(errorf("%s: %w", pd.pwhere, made.error()));
                // For a smallest size of 60 MiB with 10 MiB of files, `used` becomes 50 MiB,
                // replacing the value taken from the recipe.
                records = std::move(made->records);
                // The volume folder holds the same files, and free space is counted as
                // used bytes plus the folder's files: together they give what NTFS uses.
                used = made->smallestSize > made->fileBytes ? made->smallestSize - made->fileBytes : 0;
            }
            for (ContentRecord& r : records) out.config.contents.push_back(std::move(r));

            // A partition without any flag gets no override entry.
            bool anyFlag = p.flags.isSystem || p.flags.isBoot || p.flags.isHidden || p.flags.isReadOnly ||
                           p.flags.isOffline || p.flags.isShadowCopy || p.flags.isActive ||
                           p.flags.noDefaultDriveLetter;
            if (anyFlag) {
                PartitionOverride o = p.flags;
                o.guid = pd.guid;
                out.config.partitions.push_back(o);
            }
            if (!p.volume) continue;
            const RecipeVolume& rv = *p.volume;
            VolumeConfig vc;
            vc.partitionGuid = pd.guid;
            vc.guid = volumeGuid;
            // Tells which kind of start the partition was given above, so it has to change along
            // with the content branches.
            vc.start = kind == ContentKind::Pattern ? VolumeStart::Lab
                       : kind == ContentKind::Fat   ? VolumeStart::Fat
                       : kind == ContentKind::Ntfs  ? VolumeStart::Ntfs
                                                    : VolumeStart::Unchecked;
            vc.driveLetter = rv.letter;
            vc.fileSystem = rv.fileSystem;
            vc.label = rv.label;
            vc.usedBytes = used;
            vc.allocationUnitSize = rv.allocationUnitSize;
            // The letter names the folder, as in volumes/C; without one the disk and the place in
            // the recipe do, as in volumes/disk0-part2.
            vc.folder = "volumes/" + (rv.letter.empty() ? format("disk%d-part%d", index, k) : rv.letter);
            vc.busy = rv.busy;
            vc.bitLocker = rv.bitLocker;
            // out.config.volumes also holds the volumes of earlier disks, so a letter is unique in
            // the whole lab. The check comes before the files are written because two volumes with
            // one letter would share a folder.
            for (const VolumeConfig& other : out.config.volumes)
                if (!vc.driveLetter.empty() && other.driveLetter == vc.driveLetter)
                    return fail(errorf("%s.volume.letter: %s: is used twice", pd.pwhere, vc.driveLetter));
            TRY(writeVolumeFiles(dir.string(), (dir / vc.folder).string(), rv, pd.pwhere + ".volume"));
            // The first Windows volume becomes the machine's; later ones are ordinary volumes. The
            // folder is tested rather than the letter, which may be empty.
            if (rv.windows && out.windowsFolder.empty()) {
                out.windowsLetter = vc.driveLetter;
                out.windowsFolder = (dir / vc.folder).string();
                out.windowsPartition = vc.partitionGuid;
            }
            out.config.volumes.push_back(std::move(vc));
        }
        TRY(f.close());
    }
    out.config.disks.push_back(std::move(dc));
    return ok();
}

}  // namespace

// Needs the Windows letter and partition that createDisk finds, so it runs after the disks are
// made, and before createMachineFolders, which reads the registry keys and power tools set here.
// The system drive is X in WinPE, otherwise the Windows volume's letter, or C when there is none.
void setMachine(const RecipeMachine& machine, Created& c) {
    MachineConfig& m = c.config.machine;
    const bool pe = machine.winpe;
    std::string sys = pe ? "X" : (c.windowsLetter.empty() ? "C" : c.windowsLetter);
    if (pe) {
        m.registryKeys = {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE",
                          "SYSTEM\\CurrentControlSet\\Control\\MiniNT"};
    } else if (!c.windowsPartition.empty()) {
        // The Windows partition is marked as the boot one. An override it already has is extended,
        // so that one GUID does not get two entries.
        PartitionOverride o;
        o.guid = c.windowsPartition;
        o.isBoot = true;
        bool merged = false;
        for (PartitionOverride& existing : c.config.partitions)
            if (existing.guid == o.guid) {
                existing.isBoot = true;
                merged = true;
            }
        if (!merged) c.config.partitions.push_back(o);
    }
    std::string root = sys + ":\\Windows";
    std::string profile = root + "\\System32\\config\\systemprofile";
    m.environment = {{"SystemDrive", sys + ":"},
                     {"SystemRoot", root},
                     {"WINDIR", root},
                     {"TEMP", root + "\\TEMP"},
                     {"TMP", root + "\\TEMP"},
                     {"USERPROFILE", profile},
                     {"LOCALAPPDATA", profile + "\\AppData\\Local"}};
    // A name that matches exactly has its value replaced in place; others are added at the end.
    // This changes the environment alone: a TEMP from the recipe does not move tempFolder, which
    // is built from `root`.
    for (const auto& [k, v] : machine.environment) {
        bool replaced = false;
        for (auto& [ek, ev] : m.environment)
            if (ek == k) {
                ev = v;
                replaced = true;
            }
        if (!replaced) m.environment.emplace_back(k, v);
    }
    // A row given by the recipe is taken whole, with nothing filled in from the system drive.
    if (machine.operatingSystemGiven)
        m.operatingSystem = machine.operatingSystem;
    else
        m.operatingSystem = OperatingSystemRow{sys + ":", root};
    m.ramDrive = "x";
    m.localAppData = profile + "\\AppData\\Local";
    m.tempFolder = root + "\\TEMP";
    m.workingFolder = pe ? "X:\\windows\\system32" : root + "\\system32";
    m.executablePath = pe ? "X:\\Windows\\System32\\orlix-winpe.exe" : sys + ":\\Program Files\\Orlix\\orlix-winpe.exe";
    m.powerTools = machine.powerTools;
    m.exitWindows = machine.exitWindows;
    m.network = machine.network;
    m.deviceId = machine.deviceId;
    m.providerBoundMs = machine.providerBoundMs;
}

// Empty registryKeys stand for a machine that is not WinPE, as setMachine fills them just for
// WinPE. A lab without a Windows volume uses the x folder as well.
Status createMachineFolders(const Created& c, const fs::path& dir) {
    // The system drive's folder: X: in WinPE, otherwise the Windows volume.
    fs::path system =
        c.config.machine.registryKeys.empty() && !c.windowsFolder.empty() ? fs::path(c.windowsFolder) : dir / "x";
    std::error_code ec;
    for (const fs::path& p : {system / "Windows" / "System32", system / "Windows" / "TEMP",
                              system / "Windows" / "System32" / "config" / "systemprofile" / "AppData" / "Local"}) {
        fs::create_directories(p, ec);
        if (ec) return fail(errorf("create %s: %s", p.string(), ec.message()));
    }
    fs::create_directories(dir / "x" / "Windows" / "System32", ec);
    // A tool marked "missing" gets no file; any other value puts a placeholder in System32.
    for (const auto& [tool, how] : c.config.machine.powerTools) {
        if (how == "missing") continue;
        TRY(writeHostFileAtomic((system / "Windows" / "System32" / tool).string(), "MZ lab power tool\n"));
    }
    return ok();
}

// The recipe is read before the host is touched, so one that does not parse leaves nothing behind.
// A failure after the subfolders are made leaves them there, and a new attempt in the same folder
// is refused until it is emptied.
Status createLab(std::string_view recipeJson, const std::string& dirText) {
    Recipe r = TRY(readRecipe(recipeJson));
    std::error_code ec;
    // Made absolute and normalised because paths below are compared by their text.
    fs::path dir = fs::absolute(dirText, ec).lexically_normal();
    if (ec) return fail(errorf("create lab %s: %s", dirText, ec.message()));
    if (fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)))
        return fail(errorf("create lab %s: the folder exists and is not empty", dirText));
    for (const char* sub : {"disks", "volumes", "x"}) {
        fs::create_directories(dir / sub, ec);
        if (ec) return fail(errorf("create lab %s: %s", (dir / sub).string(), ec.message()));
    }
    Created c;
    c.config.faults = r.faults;
    c.config.valueStyle = r.valueStyle;
    c.config.rawWritesNeedLock = r.rawWritesNeedLock;
    // `c` gathers the results of all disks: the config to save, and which volume holds Windows.
    for (uint32_t i = 0; i < r.disks.size(); ++i) TRY(createDisk(dir, i, r.disks[i], c));
    setMachine(r.machine, c);
    TRY(createMachineFolders(c, dir));
    TRY(saveLabConfig(c.config, dir.string()));
    // The event is recorded after lab.json is saved, so it stands for a finished lab.
    LabContext ctx(dir.string(), {});
    ctx.event("lab.create",
              {{"disks", uint64_t{c.config.disks.size()}}, {"volumes", uint64_t{c.config.volumes.size()}}});
    return ok();
}

}  // namespace orlix::lab
