#include "internal/platform/lab/content.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/lab/ntfs_folders.h"
#include "internal/platform/lab/ntfs_volume.h"
#include "internal/platform/lab/partition_copy.h"
#include "internal/platform/lab/process_run.h"
#include "internal/platform/lab/volume_start.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRegion = 64 * 1024;

// Gives the number patternBytes starts from. The cast to unsigned char keeps the result the same
// where plain char is signed.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// splitmix64 of the block index gives 8 bytes per block, so any window of
// the stream can be produced without the bytes before it.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// `offset` counts from the partition's start and is recorded that way; the read adds
// partitionOffset. For a partition at 1048576 and offset 65536, hashing starts at byte 1114112.
// The bytes come from the image, so they must be written before this is called.
Result<std::vector<ContentRecord>> record(HostFile& image, uint64_t partitionOffset, uint64_t offset, uint64_t length,
                                          const std::string& guid) {
    ContentRecord r;
    r.partitionGuid = guid;
    r.offset = offset;
    r.length = length;
    r.sha256 = TRY(hashRegion(image, partitionOffset + offset, length));
    return std::vector<ContentRecord>{r};
}

// A FAT label holds 11 characters, counted here after the unwanted ones are dropped: "Data (old)!"
// becomes "DATA OLD". When nothing is left, writeFat passes no label.
std::string fatLabel(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (out.size() == 11) break;
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '_' || c == '-' || c == ' ') out += static_cast<char>(std::toupper(u));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Gives the form mtools uses for a path inside an image: \EFI\Boot becomes ::/EFI/Boot. fillFat
// cuts the first three characters off again to walk the folders.
std::string fatPath(std::string_view windowsPath) {
    std::string p = "::";
    std::string rel(windowsPath);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    while (rel.starts_with('/')) rel.erase(rel.begin());
    return p + "/" + rel;
}

Status fillFat(const std::string& fatImage, const RecipeVolume& volume, const std::string& scratch) {
    std::set<std::string> made;
    // Makes the folders named before the slashes, outermost first, and leaves out what follows the
    // last slash: EFI/Boot/a.efi makes EFI and EFI/Boot. A folder entry is passed with a slash
    // added so that its own name is made too. `made` keeps mmd from running again for a folder
    // that two files share.
    auto makeDirs = [&](const std::string& rel) -> Status {
        std::string acc;
        size_t start = 0;
        while (start < rel.size()) {
            size_t slash = rel.find('/', start);
            if (slash == std::string::npos) break;
            acc = rel.substr(0, slash);
            if (!acc.empty() && made.insert(acc).second) TRY(runHostTool({"mmd", "-i", fatImage, "::/" + acc}));
            start = slash + 1;
        }
        return ok();
    };
    for (const RecipeFile& f : volume.files) {
        std::string rel = fatPath(f.path).substr(3);
        if (f.dir) {
            TRY(makeDirs(rel + "/"));
            continue;
        }
        TRY(makeDirs(rel));
        std::string data = recipeFileBytes(f);
        TRY(writeHostFileAtomic(scratch, data));
        TRY(runHostTool({"mcopy", "-i", fatImage, scratch, "::/" + rel}));
    }
    return ok();
}

// A file's path as records keep it: Windows form, no leading backslash.
std::string recordPath(std::string_view windowsPath) {
    while (windowsPath.starts_with('\\')) windowsPath.remove_prefix(1);
    return std::string(windowsPath);
}

Result<ContentRecord> fileRecord(const std::string& guid, std::string_view fileSystem, const RecipeFile& f,
                                 const std::string& data) {
    ContentRecord r;
    r.partitionGuid = guid;
    r.fileSystem = std::string(fileSystem);
    r.path = recordPath(f.path);
    r.sha256 = TRY(sha256Hex(data));
    return r;
}

ContentRecord fileSystemRecord(const std::string& guid, std::string_view fileSystem) {
    ContentRecord r;
    r.partitionGuid = guid;
    r.fileSystem = std::string(fileSystem);
    return r;
}

}  // namespace

std::string patternBytes(std::string_view seed, uint64_t offset, uint64_t length) {
    std::string out;
    const uint64_t base = fnv1a(seed);
    // One mixed word gives eight bytes in a row.
    // GCC 12's library passes the capacity, not the size asked for.
    out.resize_and_overwrite(length, [&](char* p, size_t) {
        const size_t n = length;
        uint64_t i = offset;
        for (size_t at = 0; at < n;) {
            // The stream consists of eight-byte words, lowest byte first, and an offset may fall
            // inside one: offset 10 with length 8 takes bytes 2 to 7 of word 1, then bytes 0 and 1
            // of word 2.
            const uint64_t word = mix(base ^ (i / 8));
            for (uint64_t b = i % 8; b < 8 && at < n; ++b, ++i, ++at) p[at] = static_cast<char>(word >> (8 * b));
        }
        return n;
    });
    return out;
}

Result<std::vector<ContentRecord>> writePattern(HostFile& image, uint64_t partitionOffset, uint64_t size,
                                                uint64_t usedBytes, uint32_t sectorSize, const std::string& guid,
                                                std::string_view volumeGuid) {
    std::vector<ContentRecord> out;
    uint64_t head = std::min(kRegion, size);
    std::string headBytes = patternBytes(guid, 0, head);
    // The header goes in before the write because the record hashes what the image then holds. A
    // partition too small for it keeps the plain pattern.
    if (!volumeGuid.empty() && head >= kVolumeStartBytes)
        headBytes.replace(0, kVolumeStartBytes, labVolumeHeader(volumeGuid));
    TRY(image.writeAt(asBytes(headBytes), partitionOffset));
    for (ContentRecord& r : TRY(record(image, partitionOffset, 0, head, guid))) out.push_back(std::move(r));
    // Rounded down to whole sectors: 1000000 used bytes with 512-byte sectors end at 999936, so
    // the second region starts at 934400.
    uint64_t end = std::min(usedBytes, size) / sectorSize * sectorSize;
    // From 128 KiB on the regions cannot overlap; a tail written over the head would falsify the
    // hash already taken of it.
    if (end >= 2 * kRegion) {
        uint64_t start = end - kRegion;
        TRY(image.writeAt(asBytes(patternBytes(guid, start, kRegion)), partitionOffset + start));
        for (ContentRecord& r : TRY(record(image, partitionOffset, start, kRegion, guid))) out.push_back(std::move(r));
    }
    return out;
}

Result<std::vector<ContentRecord>> writeFat(HostFile& image, const std::string& tempPath, uint64_t partitionOffset,
                                            uint64_t size, uint32_t sectorSize, const RecipeVolume& volume,
                                            const std::string& guid, const std::string& serialSeed) {
    std::error_code ec;
    fs::remove(tempPath, ec);
    {
        HostFile t = TRY(HostFile::open(tempPath, HostOpen::CreateExclusive));
        TRY(t.truncate(size));
        TRY(t.close());
    }
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            std::error_code e;
            fs::remove(a, e);
            fs::remove(b, e);
        }
    } cleanup{tempPath, tempPath + ".file"};

    // As Windows formats a partition: the boot sector records where the
    // volume starts on the disk (hidden sectors, in logical sectors).
    std::vector<std::string> argv = {"mkfs.vfat", "-S", std::to_string(sectorSize), "-h",
                                     std::to_string(partitionOffset / sectorSize), "-i",
                                     serialSeed.substr(serialSeed.size() - 8)};
    if (std::string label = fatLabel(volume.label); !label.empty()) {
        argv.push_back("-n");
        argv.push_back(label);
    }
    if (volume.fileSystem == "FAT32" && size / sectorSize >= 70000) {
        argv.insert(argv.end(), {"-F", "32", "-s", "1"});
    }
    argv.push_back(tempPath);
    TRY(runHostTool(argv));
    TRY(fillFat(tempPath, volume, tempPath + ".file"));

    HostFile t = TRY(HostFile::open(tempPath, HostOpen::Read));
    std::vector<std::byte> chunk(1 << 20);
    const std::vector<std::byte> zeros(chunk.size());
    for (uint64_t off = 0; off < size; off += chunk.size()) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - off));
        size_t n = TRY(t.readAt(std::span<std::byte>(chunk.data(), want), off));
        if (n == 0) break;
        std::span<const std::byte> got(chunk.data(), n);
        if (std::memcmp(got.data(), zeros.data(), n) == 0) continue;
        TRY(image.writeAt(got, partitionOffset + off));
    }
    // Like NTFS, judged by its own check and its files, not its raw bytes:
    // its free clusters are no one's, and a move need not copy them.
    std::vector<ContentRecord> out{fileSystemRecord(guid, "fat")};
    for (const RecipeFile& f : volume.files)
        if (!f.dir && !f.link) out.push_back(TRY(fileRecord(guid, "fat", f, recipeFileBytes(f))));
    return out;
}

// writeNtfs and writeVolumeFiles both take their list from here, which puts the hive in an NTFS
// partition and in its volume folder alike.
std::vector<RecipeFile> volumeFiles(const RecipeVolume& volume) {
    std::vector<RecipeFile> files = volume.files;
    if (volume.windows) {
        RecipeFile hive;
        hive.path = "Windows\\System32\\Config\\SYSTEM";
        hive.text = std::string("regf lab hive");
        files.push_back(hive);
    }
    return files;
}

// Text wins over a size, and with neither the file is empty. The pattern is seeded with the path
// as the recipe spells it.
std::string recipeFileBytes(const RecipeFile& f) {
    return f.text ? *f.text : patternBytes(f.path, 0, f.size.value_or(0));
}

Result<NtfsMade> writeNtfs(HostFile& image, const std::string& scratchFolder, uint64_t partitionOffset,
                           uint64_t size, uint32_t sectorSize, const RecipeVolume& volume, const std::string& guid) {
    // The image is written last, so a failure while formatting or filling leaves the partition as
    // it was.
    PartitionCopy copy = TRY(PartitionCopy::blank(size, scratchFolder));
    NtfsFormat fmt;
    fmt.sectorSize = sectorSize;
    fmt.partitionOffset = partitionOffset;
    fmt.clusterSize = volume.allocationUnitSize;
    fmt.label = volume.label;
    TRY(formatNtfs(copy.path(), fmt));
    NtfsMade made;
    made.records.push_back(fileSystemRecord(guid, "ntfs"));
    const std::string scratch = copy.path() + ".file";
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code e;
            fs::remove(path, e);
        }
    } cleanup{scratch};
    for (const RecipeFile& f : volumeFiles(volume)) {
        if (f.link) continue;
        if (f.dir) {
            TRY(makeNtfsFolders(copy.path(), f.path));
            continue;
        }
        std::string data = recipeFileBytes(f);
        TRY(writeHostFileAtomic(scratch, data));
        TRY(writeNtfsFile(copy.path(), scratch, f.path));
        made.records.push_back(TRY(fileRecord(guid, "ntfs", f, data)));
        made.fileBytes += data.size();
    }
    // Measured once the files are in, so that it covers them.
    made.smallestSize = TRY(ntfsSizes(copy.path())).smallestSize;
    TRY(copy.writeBack(image, partitionOffset, size));
    return made;
}

Result<std::string> hashRegion(HostFile& image, uint64_t offset, uint64_t length) {
    Sha256 h = TRY(Sha256::create());
    std::vector<std::byte> buf(1 << 20);
    uint64_t done = 0;
    while (done < length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
        size_t n = TRY(image.readAt(std::span<std::byte>(buf.data(), want), offset + done));
        // A short read is an error because the hash would otherwise cover fewer bytes than the
        // record claims. A length of 0 reads nothing and gives the hash of empty input.
        if (n < want) return fail(errorf("region at %d (%d bytes) is past the end of the image", offset, length));
        h.update(std::span<const std::byte>(buf.data(), n));
        done += n;
    }
    Sha256Digest d = TRY(h.finish());
    return hexLower(d);
}

}  // namespace orlix::lab
