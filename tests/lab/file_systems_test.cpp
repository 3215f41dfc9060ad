// Real file systems in lab partitions: NTFS made by mkntfs and filled by
// the ntfs-3g tools, FAT by dosfstools and mtools. The provider methods
// resize NTFS with its partition and keep FAT at its size; verify runs each
// file system's own check and reads every recorded file back. Where a
// result can be seen by an outside tool it is checked with that tool.
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/partition_methods.h"
#include "internal/platform/lab/storage_view.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;
constexpr const char* guidEfi = "f5100000-0000-4000-8000-000000000001";
constexpr const char* guidC = "f5100000-0000-4000-8000-00000000000c";

// A marker long enough to live outside the MFT record, so its bytes sit in
// the volume's data clusters where a test can find and change them.
std::string marker() {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "orlix ntfs marker line ";
    return s;
}

std::string recipe() {
    return format(R"({ "disks": [ { "size": "64MiB", "partitions": [
  { "type": "efi", "size": "8MiB", "guid": "%s", "content": "fat",
    "volume": { "fileSystem": "FAT32", "label": "SYSTEM",
                "files": [ { "path": "EFI\\Boot\\bootx64.efi", "text": "%s" } ] } },
  { "type": "basic", "size": "16MiB", "guid": "%s", "content": "ntfs",
    "volume": { "letter": "C", "label": "Windows", "windows": true,
                "files": [ { "path": "Users\\Public\\notes.txt", "text": "%s" },
                           { "path": "data\\blob.bin", "size": "1MiB" },
                           { "path": "empty", "dir": true } ] } } ] } ] })",
                  guidEfi, marker(), guidC, marker());
}

class FileSystems : public LabTest {
protected:
    void SetUp() override { makeLab(recipe()); }

    Result<PartitionView> part(std::string_view guid) {
        LabConfig config = TRY(loadLabConfig(dir()));
        auto loc = TRY(findPartition(dir(), config, guid));
        if (!loc) return fail(Error::make("no partition"));
        return loc->partition();
    }
    // The partition's bytes in a file of their own, for the outside tools.
    std::string extract(std::string_view guid) {
        auto p = part(guid);
        EXPECT_TRUE(p) << (p ? "" : p.error().text());
        const std::string out = dir() + "/extracted.img";
        std::ofstream(out, std::ios::binary | std::ios::trunc) << readBytes(image(), p->offset, p->size);
        return out;
    }
    Result<MethodResult> supported(std::string_view guid) {
        LabContext ctx(dir(), {});
        LabConfig config = TRY(loadLabConfig(dir()));
        return getSupportedSize(ctx, config, guid);
    }
    Result<MethodResult> resize(std::string_view guid, uint64_t size) {
        LabContext ctx(dir(), {});
        LabConfig config = TRY(loadLabConfig(dir()));
        return resizePartition(ctx, config, guid, size);
    }
    uint64_t ntfsVolumeSize(const std::string& file) {
        // A full volume answers with its size and a failure (it cannot shrink).
        ToolRun info = runTool("ntfsresize --info --no-progress-bar " + file);
        size_t at = info.output.find("Current volume size: ");
        EXPECT_NE(at, std::string::npos) << info.output;
        return at == std::string::npos ? 0 : std::stoull(info.output.substr(at + 21));
    }
    // Offset in the image of the first copy of the marker inside a partition.
    uint64_t markerOffset(std::string_view guid) {
        auto p = part(guid);
        const std::string bytes = readBytes(image(), p->offset, p->size);
        size_t at = bytes.find(marker());
        EXPECT_NE(at, std::string::npos);
        return p->offset + at;
    }
};

TEST_F(FileSystems, MadeFileSystemsAreReadByTheirOwnTools) {
    ASSERT_TRUE(verifyLab(dir())) << verifyLab(dir()).error().text();
    const std::string ntfs = extract(guidC);
    ToolRun check = runTool("ntfsresize --check --no-progress-bar " + ntfs);
    EXPECT_EQ(check.status, 0) << check.output;
    ToolRun list = runTool("ntfsls -R " + ntfs);
    ASSERT_EQ(list.status, 0) << list.output;
    for (const char* name : {"notes.txt", "blob.bin", "empty", "SYSTEM", "Public", "Config"})
        EXPECT_NE(list.output.find(name), std::string::npos) << name << "\n" << list.output;
    ToolRun cat = runTool("ntfscat " + ntfs + " /Users/Public/notes.txt");
    EXPECT_EQ(cat.output, marker());
    // The label given to mkntfs.
    ToolRun info = runTool("ntfsinfo -m " + ntfs);
    EXPECT_NE(info.output.find("Windows"), std::string::npos) << info.output;

    // Used bytes plus the folder's files come to the least size NTFS fits in.
    LabConfig config = *loadLabConfig(dir());
    const VolumeConfig* c = config.volumeOfPartition(guidC);
    ASSERT_NE(c, nullptr);
    const uint64_t files = marker().size() + MiB + std::string("regf lab hive").size();
    auto range = supported(guidC);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->sizeMin, (c->usedBytes + files + 511) / 512 * 512);

    const std::string fat = extract(guidEfi);
    ToolRun fsck = runTool("fsck.vfat -n " + fat);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    ToolRun mtype = runTool("mtype -i " + fat + " ::/EFI/Boot/bootx64.efi");
    EXPECT_EQ(mtype.output, marker());
}

TEST_F(FileSystems, VerifyFindsDamageInsideAFileSystem) {
    enum class Where { Marker, BootSector };
    struct Case {
        const char* name;
        const char* guid;
        Where where;
        uint64_t delta;
        const char* want;
    };
    // 0x0d of a boot sector is the sectors per cluster.
    const Case cases[] = {
        {"a file's bytes inside NTFS", guidC, Where::Marker, 100, "file Users\\Public\\notes.txt changed"},
        {"the NTFS boot sector", guidC, Where::BootSector, 0x0d, "ntfs check failed"},
        {"a file's bytes inside FAT", guidEfi, Where::Marker, 7, "file EFI\\Boot\\bootx64.efi changed"},
        {"the FAT boot sector", guidEfi, Where::BootSector, 0x0d, "fat check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeLab(recipe());
        const uint64_t base = c.where == Where::Marker ? markerOffset(c.guid) : part(c.guid)->offset;
        corruptByte(image(), base + c.delta);
        auto verified = verifyLab(dir());
        ASSERT_FALSE(verified);
        EXPECT_NE(verified.error().text().find(c.want), std::string::npos) << verified.error().text();
    }
}

TEST_F(FileSystems, NtfsIsResizedWithItsPartition) {
    auto range = supported(guidC);
    ASSERT_TRUE(range) << range.error().text();
    ASSERT_EQ(range->returnValue, 0u);
    const uint64_t size0 = part(guidC)->size;
    struct Step {
        const char* name;
        uint64_t size;
        uint32_t wantReturn;
    };
    const Step steps[] = {
        {"below the file system's least size", *range->sizeMin - 512, kReturnSizeNotSupported},
        {"shrink to the least size", *range->sizeMin, kReturnSuccess},
        {"grow to the end of free space", *range->sizeMax, kReturnSuccess},
        {"shrink again", size0 - 4 * MiB, kReturnSuccess},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const uint64_t before = part(guidC)->size;
        auto r = resize(guidC, s.size);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->returnValue, s.wantReturn) << r->extendedStatus;
        const uint64_t now = part(guidC)->size;
        EXPECT_EQ(now, s.wantReturn == kReturnSuccess ? s.size : before);
        const std::string file = extract(guidC);
        ToolRun check = runTool("ntfsresize --check --no-progress-bar " + file);
        EXPECT_EQ(check.status, 0) << check.output;
        const uint64_t volume = ntfsVolumeSize(file);
        EXPECT_LE(volume, now);
        EXPECT_GE(volume + 8192, now);
        auto verified = verifyLab(dir());
        EXPECT_TRUE(verified) << (verified ? "" : verified.error().text());
    }
}

TEST_F(FileSystems, AFileSystemToolThatFailsIsAFailedResize) {
    // A damaged boot sector: ntfsresize cannot open the volume.
    corruptByte(image(), part(guidC)->offset + 0x0d);
    const uint64_t size = part(guidC)->size;
    auto range = supported(guidC);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->returnValue, kReturnFailed);
    EXPECT_NE(range->extendedStatus.find("ntfsresize"), std::string::npos) << range->extendedStatus;
    auto r = resize(guidC, size - 4 * MiB);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->returnValue, kReturnFailed);
    EXPECT_NE(r->extendedStatus.find("The file system could not be resized"), std::string::npos);
    EXPECT_EQ(part(guidC)->size, size);
}

TEST_F(FileSystems, FatKeepsItsSize) {
    const uint64_t size = part(guidEfi)->size;
    auto range = supported(guidEfi);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->sizeMin, size);
    EXPECT_EQ(range->sizeMax, size);
    for (uint64_t want : {size - MiB, size + MiB}) {
        auto r = resize(guidEfi, want);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->returnValue, kReturnSizeNotSupported);
        EXPECT_EQ(part(guidEfi)->size, size);
    }
    EXPECT_TRUE(verifyLab(dir()));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
