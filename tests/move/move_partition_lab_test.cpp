// MovePartition end to end on lab disks, checked by independent tools.
#include <gtest/gtest.h>

#include <random>

#include <cstring>
#include <set>

#include "internal/base/crc32.h"
#include "internal/base/json_writer.h"
#include "internal/base/sha256.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "tests/move/move_lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using test::kGuidEfi;
using test::kGuidP;
using test::kGuidQ;
using test::kLabDiskBytes;
using test::LabLayout;
using test::MoveLab;
using test::runTool;

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kSector = 512;
constexpr uint64_t kDiskSectors = kLabDiskBytes / kSector;
constexpr uint64_t kBackupHeaderLBA = kDiskSectors - 1;
constexpr uint64_t kBackupArrayLBA = kDiskSectors - 33;
constexpr uint64_t kChunk = 2 * MiB;

struct Journal {
    std::vector<MovePartitionCheckpoint> checkpoints;
    std::vector<std::string> warnings;
    std::vector<std::string> failing;  // names whose recording fails

    void attach(MovePartitionRequest& r) {
        r.Checkpoint = [this](const MovePartitionCheckpoint& cp) -> Status {
            if (std::find(failing.begin(), failing.end(), cp.Name) != failing.end())
                return fail(Error::make("journal unavailable"));
            checkpoints.push_back(cp);
            return ok();
        };
        r.CheckpointWarning = [this](const MovePartitionCheckpoint& cp, const Error& e) {
            warnings.push_back(cp.Name + ": " + e.text());
        };
        r.Progress = [](uint64_t) {};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& cp : checkpoints) out.push_back(cp.Name);
        return out;
    }
    const MovePartitionCheckpoint* last(std::string_view name) const {
        for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it)
            if (it->Name == name) return &*it;
        return nullptr;
    }
};

std::string hashOf(const std::vector<std::byte>& image, uint64_t offset, uint64_t size) {
    return sha256Hex(std::string_view(reinterpret_cast<const char*>(image.data()) + offset, size)).value();
}

uint32_t loadLE32(const std::vector<std::byte>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= std::to_integer<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

void storeLE32(std::vector<std::byte>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = std::byte(static_cast<uint8_t>(v >> (8 * i)));
}

bool isGptSector(uint64_t byte) {
    const uint64_t lba = byte / kSector;
    return lba <= 33 || lba >= kBackupArrayLBA;
}

// Bytes of the GPT areas a move of entry 1 may change: its first and last
// LBA in both arrays, and the array and header CRCs of both headers.
std::set<uint64_t> allowedGptChanges() {
    std::set<uint64_t> allowed;
    for (uint64_t arrayLBA : {uint64_t{2}, kBackupArrayLBA})
        for (uint64_t i = 0; i < 16; ++i) allowed.insert(arrayLBA * kSector + 128 + 32 + i);
    for (uint64_t headerLBA : {uint64_t{1}, kBackupHeaderLBA})
        for (uint64_t i = 0; i < 4; ++i) {
            allowed.insert(headerLBA * kSector + 16 + i);
            allowed.insert(headerLBA * kSector + 88 + i);
        }
    return allowed;
}

// Offsets of the bytes that differ; whole equal blocks are skipped by memcmp.
std::vector<uint64_t> changedBytes(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    constexpr uint64_t block = 4096;
    std::vector<uint64_t> out;
    for (uint64_t at = 0; at < a.size(); at += block) {
        const uint64_t n = std::min<uint64_t>(block, a.size() - at);
        if (std::memcmp(a.data() + at, b.data() + at, n) == 0) continue;
        for (uint64_t i = at; i < at + n; ++i)
            if (a[i] != b[i]) out.push_back(i);
    }
    return out;
}

const std::vector<std::string> kFullMoveCheckpoints = {"validated",
                                                       "volume_locked",
                                                       "copy_started",
                                                       "chunk_completed",
                                                       "copy_completed",
                                                       "boot_sectors_updated",
                                                       "gpt_commit_started",
                                                       "backup_gpt_apply_started",
                                                       "backup_gpt_applied",
                                                       "primary_gpt_apply_started",
                                                       "primary_gpt_applied",
                                                       "disk_refreshed",
                                                       "postflight_verified"};

std::vector<std::string> withoutChunks(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (auto& n : names)
        if (n != "chunk_completed" || out.empty() || out.back() != "chunk_completed") out.push_back(n);
    return out;
}

// Moves of P by less than, exactly and more than one 2 MiB chunk, for sizes
// that are and are not whole chunks, checked byte for byte and by sgdisk,
// mdir and the lab's own verification.
TEST(MovePartitionLab, MovesKeepDataAndOnlyTheEntryChanges) {
    const uint64_t sizes[] = {8 * MiB, 7 * MiB + 512 * 1024};
    const uint64_t distances[] = {1 * MiB, 2 * MiB, 3 * MiB};
    for (uint64_t size : sizes) {
        for (const char* direction : {"left", "right"}) {
            for (uint64_t distance : distances) {
                SCOPED_TRACE(format("P of %d bytes %s by %d", size, direction, distance));
                MoveLab lab(LabLayout{.pSize = size});
                ASSERT_TRUE(lab.ok());
                const auto before = lab.readImage();
                MovePartitionRequest request = lab.request(kGuidP, direction, distance);
                request.ChunkSizeBytes = kChunk;
                Journal journal;
                journal.attach(request);
                const uint64_t offset = request.Partition.Offset;
                ASSERT_EQ(offset, 9 * MiB);

                auto result = MovePartition(request);
                ASSERT_TRUE(result) << result.error().text();
                const bool left = std::string(direction) == "left";
                const uint64_t final = left ? offset - distance : offset + distance;
                EXPECT_EQ(result->FinalOffset, final);
                EXPECT_EQ(result->FinalSize, size);
                EXPECT_EQ(result->Direction, direction);
                EXPECT_EQ(result->Partition.Number, 2u);

                // P's bytes arrive whole, but for its boot sector's record
                // of the volume's first sector (hidden sectors at 0x1C),
                // which follows the move.
                const auto after = lab.readImage();
                std::vector<std::byte> wanted(before.begin() + offset, before.begin() + offset + size);
                ASSERT_EQ(loadLE32(wanted, 0x1C), offset / kSector);
                storeLE32(wanted, 0x1C, static_cast<uint32_t>(final / kSector));
                EXPECT_EQ(hashOf(after, final, size), hashOf(wanted, 0, size));

                const uint64_t lo = std::min(offset, final), hi = std::max(offset, final) + size;
                const std::set<uint64_t> allowed = allowedGptChanges();
                size_t stray = 0;
                for (uint64_t i : changedBytes(before, after)) {
                    if ((i >= lo && i < hi) || (isGptSector(i) && allowed.count(i))) continue;
                    if (stray++ < 5) ADD_FAILURE() << "byte " << i << " changed outside the move";
                }
                EXPECT_EQ(stray, 0u);

                auto [sgdiskStatus, sgdisk] = runTool("sgdisk -v " + lab.image());
                EXPECT_NE(sgdisk.find("No problems found"), std::string::npos) << sgdisk;
                auto [mdirStatus, mdir] = runTool(format("mdir -i %s@@%d ::", lab.image(), final));
                EXPECT_EQ(mdirStatus, 0) << mdir;
                EXPECT_NE(mdir.find("hello"), std::string::npos) << mdir;
                EXPECT_NE(mdir.find("docs"), std::string::npos) << mdir;
                EXPECT_TRUE(lab::verifyLab(lab.dir().string())) << lab::verifyLab(lab.dir().string()).error().text();

                EXPECT_EQ(withoutChunks(journal.names()), kFullMoveCheckpoints);
                EXPECT_EQ(journal.checkpoints[1].Message, "P:");
                EXPECT_EQ(journal.checkpoints[0].FinalOffset, final);
                EXPECT_EQ(journal.checkpoints[0].TotalBytes, size);
                EXPECT_EQ(journal.last("postflight_verified")->FinalOffset, final);
                EXPECT_EQ(lab.countEvents("volume.lock"), 1u);
                EXPECT_EQ(lab.countEvents("volume.dismount"), 1u);
                EXPECT_EQ(lab.countEvents("volume.unlock"), 1u);
                EXPECT_EQ(lab.countEvents("disk.updateProperties"), 1u);
            }
        }
    }
}

// The refusals that matter, each with its exact text and nothing written.
TEST(MovePartitionLab, RefusalsWriteNothing) {
    auto headerCrc = [](const std::vector<std::byte>& img, uint64_t lba) {
        std::vector<std::byte> covered(img.begin() + lba * kSector, img.begin() + lba * kSector + 92);
        std::fill_n(covered.begin() + 16, 4, std::byte{0});
        uint32_t want;
        std::memcpy(&want, img.data() + lba * kSector + 16, 4);
        return format("got %08x want %08x", crc32(covered), want);
    };
    auto arrayCrc = [](const std::vector<std::byte>& img, uint64_t arrayLBA, uint64_t headerLBA) {
        uint32_t want;
        std::memcpy(&want, img.data() + headerLBA * kSector + 88, 4);
        return format("got %08x want %08x", crc32(std::span(img).subspan(arrayLBA * kSector, 16384)), want);
    };
    struct Case {
        const char* name;
        LabLayout layout;
        uint64_t damageAt;  // a byte to flip in the image, 0 for none
        const char* guid;
        const char* direction;
        uint64_t distance;
        std::function<std::string(const std::vector<std::byte>&)> want;
        bool staleOffset = false;
    };
    auto text = [](std::string s) { return [s](const std::vector<std::byte>&) { return s; }; };
    const Case cases[] = {
        {"damaged primary header",
         {},
         1 * kSector + 20,
         kGuidP,
         "left",
         1 * MiB,
         [&](auto& img) { return "read primary GPT header: invalid GPT header CRC at LBA 1: " + headerCrc(img, 1); }},
        {"damaged backup header",
         {},
         kBackupHeaderLBA * kSector + 20,
         kGuidP,
         "left",
         1 * MiB,
         [&](auto& img) {
             return format("read backup GPT header: invalid GPT header CRC at LBA %d: ", kBackupHeaderLBA) +
                    headerCrc(img, kBackupHeaderLBA);
         }},
        {"damaged primary array",
         {},
         2 * kSector + 100 * 128,
         kGuidP,
         "right",
         1 * MiB,
         [&](auto& img) {
             return "update primary GPT array: invalid GPT partition array CRC: " + arrayCrc(img, 2, 1);
         }},
        {"damaged backup array",
         {},
         kBackupArrayLBA * kSector + 100 * 128,
         kGuidP,
         "right",
         1 * MiB,
         [&](auto& img) {
             return "update backup GPT array: invalid GPT partition array CRC: " +
                    arrayCrc(img, kBackupArrayLBA, kBackupHeaderLBA);
         }},
        {"not basic data", {}, 0, kGuidEfi, "right", 1 * MiB, text("only GPT basic data partitions can be moved")},
        {"hidden partition",
         {.pFlags = "\"isHidden\": true"},
         0,
         kGuidP,
         "left",
         1 * MiB,
         text("partition is not safe to move")},
        {"BitLocker on",
         {.pVolumeExtra = R"(, "bitLocker": { "protectionStatus": 1, "conversionStatus": 1 })"},
         0,
         kGuidP,
         "left",
         1 * MiB,
         text("partition is BitLocker encrypted or encryption status cannot be verified")},
        {"BitLocker locked (protection unknown, no conversion status)",
         {.pVolumeExtra = R"(, "bitLocker": { "protectionStatus": 1, "conversionStatus": 1, "locked": true })"},
         0,
         kGuidP,
         "left",
         1 * MiB,
         text("partition is BitLocker encrypted or encryption status cannot be verified")},
        {"BitLocker state unreadable",
         {.faults = R"([ { "kind": "query", "class": "Win32_EncryptableVolume" } ])"},
         0,
         kGuidP,
         "left",
         1 * MiB,
         text("partition is BitLocker encrypted or encryption status cannot be verified")},
        {"too little free space on the left",
         {},
         0,
         kGuidP,
         "left",
         5 * MiB,
         text("left free space 4194304 is smaller than move offset 5242880")},
        {"too little free space on the right",
         {},
         0,
         kGuidP,
         "right",
         5 * MiB,
         text("right free space 4194304 is smaller than move offset 5242880")},
        {"distance off the layout alignment",
         {},
         0,
         kGuidP,
         "left",
         512 * 1024,
         text("finalOffset 8912896 is not aligned to partition layout alignment 1048576")},
        {"distance off the sector size",
         {},
         0,
         kGuidP,
         "left",
         1000,
         text("moveOffsetBytes 1000 is not aligned to diskSectorSize 4096")},
        {"past the last usable LBA",
         {},
         0,
         kGuidQ,
         "right",
         15 * MiB,
         text(format("final end LBA %d is after last usable LBA %d", kDiskSectors - 1, kDiskSectors - 34))},
        {"volume busy",
         {.pVolumeExtra = R"(, "busy": true)"},
         0,
         kGuidP,
         "left",
         1 * MiB,
         text("lock volume \\\\.\\P:: FSCTL_LOCK_VOLUME: Access is denied. (5)")},
        {"bad direction", {}, 0, kGuidP, "up", 1 * MiB, text("direction must be \"left\" or \"right\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveLab lab(c.layout);
        ASSERT_TRUE(lab.ok());
        MovePartitionRequest request = lab.request(c.guid, "left", c.distance);
        request.Direction = c.direction;
        if (c.damageAt != 0) {
            auto img = lab.readImage();
            img[c.damageAt] ^= std::byte{0x40};
            lab.writeImage(img);
        }
        const auto before = lab.readImage();
        Journal journal;
        journal.attach(request);
        auto result = MovePartition(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.want(before));
        EXPECT_TRUE(changedBytes(lab.readImage(), before).empty());
        EXPECT_EQ(lab.countEvents("disk.write"), 0u);
        for (auto& cp : journal.checkpoints) EXPECT_NE(cp.Name, "copy_started");
    }
}

// A write that fails in the middle of the copy: the copy error comes back,
// both GPT copies are as they were, and the last recorded chunk is the last
// one that was flushed before the failing write.
TEST(MovePartitionLab, WriteFailureMidCopyLeavesGptAlone) {
    // P (8 MiB at 9 MiB) left by 1 MiB: the 2 MiB chunk asked for shrinks to
    // the distance, so chunks land at 8, 9, 10, 11 and 12 MiB; each after the
    // first needs the one before flushed and recorded, and the fifth fails.
    const uint64_t failAt = 12 * MiB + 4096;
    MoveLab lab({.faults = format(R"([ { "kind": "deviceWrite", "disk": 0, "offset": %d } ])", failAt)});
    ASSERT_TRUE(lab.ok());
    const auto before = lab.readImage();
    MovePartitionRequest request = lab.request(kGuidP, "left", 1 * MiB);
    request.ChunkSizeBytes = kChunk;
    Journal journal;
    journal.attach(request);

    auto result = MovePartition(request);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("write chunk at 12582912: WriteFile ")) << result.error().text();
    // The undo must write where the disk refuses too: it cannot finish, and
    // the move stays in flight for the same task to finish.
    EXPECT_NE(result.error().text().find("; undoing the copy failed: write chunk at 12582912: "), std::string::npos)
        << result.error().text();
    EXPECT_TRUE(result.error().is(errDestinationWriteFailed()));
    EXPECT_EQ(result.error().causes().size(), 2u);

    const auto after = lab.readImage();
    for (uint64_t i : changedBytes(before, after)) EXPECT_FALSE(isGptSector(i)) << "GPT byte " << i << " changed";
    const MovePartitionCheckpoint* last = journal.last("chunk_completed");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->SourceOffset, 12 * MiB);
    EXPECT_EQ(last->TargetOffset, 11 * MiB);
    EXPECT_EQ(last->CopiedBytes, 4 * MiB);
    EXPECT_EQ(journal.names().back(), "rollback_started");
    EXPECT_EQ(lab.countEvents("disk.sync"), 4u);
    // The four recorded chunks are really in place.
    EXPECT_EQ(hashOf(after, 8 * MiB, 4 * MiB), hashOf(before, 9 * MiB, 4 * MiB));
    EXPECT_EQ(lab.countEvents("disk.updateProperties"), 0u);
    // The lock was released on the way out.
    EXPECT_EQ(lab.countEvents("volume.unlock"), 1u);
}

// A read error in the middle of P: one that clears within the retries costs
// the move nothing; one that stays fails it before the chunk holding it is
// written, naming the bytes, with both GPT copies as they were.
TEST(MovePartitionLab, ReadErrorsThatClearAndOnesThatStay) {
    // P (8 MiB at 9 MiB) right by 1 MiB in 1 MiB chunks from its tail: the
    // bad range lies in the third chunk, which would land at 15 MiB.
    const uint64_t bad = 14 * MiB + 8192;
    for (bool clears : {true, false}) {
        SCOPED_TRACE(clears ? "clears at the last retry" : "stays");
        MoveLab lab({.faults = format(R"([ { "kind": "deviceRead", "disk": 0, "offset": %d, "length": 4096%s } ])",
                                      bad, clears ? R"(, "times": 3)" : "")});
        ASSERT_TRUE(lab.ok());
        const auto before = lab.readImage();
        MovePartitionRequest request = lab.request(kGuidP, "right", 1 * MiB);
        request.ChunkSizeBytes = kChunk;
        Journal journal;
        journal.attach(request);

        auto result = MovePartition(request);
        const auto after = lab.readImage();
        if (clears) {
            ASSERT_TRUE(result) << result.error().text();
            // Every byte in place but the boot sector's record of its place.
            EXPECT_EQ(hashOf(after, 10 * MiB + 64 * 1024, 8 * MiB - 64 * 1024),
                      hashOf(before, 9 * MiB + 64 * 1024, 8 * MiB - 64 * 1024));
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(errUnreadableSource()));
        // The sector pass reads 512-byte sectors; the last one it could not
        // read gives the device's words.
        EXPECT_EQ(result.error().text(),
                  format("partition {%s} was not moved: read chunk at %d: bytes %d-%d cannot be read: ReadFile "
                         "\\\\.\\PhysicalDrive0 at %d: The request could not be performed because of an I/O device "
                         "error. (1117); the copy was undone, so the partition is where it was and unchanged; the "
                         "disk needs a check (for example chkdsk /r in Windows) before trying again",
                         std::string_view(kGuidP).substr(1, 36), 14 * MiB, bad, bad + 4095, bad + 4096 - 512));
        for (uint64_t i : changedBytes(before, after)) EXPECT_FALSE(isGptSector(i)) << "GPT byte " << i << " changed";
        // Two chunks were written, the second over the first's source, which
        // the undo copied back: P is whole where it was.
        EXPECT_EQ(hashOf(after, 9 * MiB, 8 * MiB), hashOf(before, 9 * MiB, 8 * MiB));
        const std::vector<std::string> names = journal.names();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "rollback_completed");
        EXPECT_NE(std::find(names.begin(), names.end(), "rollback_chunk_completed"), names.end());
    }
}

// A resumed move whose first chunk cannot be read: the run before had
// written a chunk past its last record before the power failed, over source
// bytes the undo must bring back too.
TEST(MovePartitionLab, AnUndoAfterAResumeRestoresWhatTheRunBeforeWrote) {
    // P (8 MiB at 9 MiB) left by 1 MiB in 1 MiB chunks: the run before wrote
    // the walk's first three MiB but recorded only two.
    const uint64_t bad = 9 * MiB + 2 * MiB + MiB / 2;
    MoveLab lab({.faults = format(R"([ { "kind": "deviceRead", "disk": 0, "offset": %d, "length": 512 } ])", bad)});
    ASSERT_TRUE(lab.ok());
    // Random bytes throughout P, so that no two of its MiB look alike.
    auto before = lab.readImage();
    std::mt19937_64 rng(7);
    for (uint64_t i = 9 * MiB; i < 17 * MiB; ++i) before[i] = static_cast<std::byte>(rng());
    lab.writeImage(before);
    auto cut = before;
    std::copy(before.begin() + 9 * MiB, before.begin() + 12 * MiB, cut.begin() + 8 * MiB);
    lab.writeImage(cut);
    MovePartitionRequest request = lab.request(kGuidP, "left", 1 * MiB);
    request.ChunkSizeBytes = kChunk;
    request.Copy.resumeCopiedBytes = 2 * MiB;
    Journal journal;
    journal.attach(request);

    auto result = MovePartition(request);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text().find("the copy was undone"), std::string::npos) << result.error().text();
    EXPECT_EQ(hashOf(lab.readImage(), 9 * MiB, 8 * MiB), hashOf(before, 9 * MiB, 8 * MiB));
}

TEST(MovePartitionLab, CheckpointsBeforeTheCopyStopOnlyWhenFatal) {
    for (bool nonFatal : {false, true}) {
        SCOPED_TRACE(nonFatal ? "non-fatal" : "fatal");
        MoveLab lab;
        ASSERT_TRUE(lab.ok());
        MovePartitionRequest request = lab.request(kGuidP, "right", 1 * MiB);
        request.CheckpointFailuresNonFatal = nonFatal;
        Journal journal;
        journal.failing = {"validated"};
        journal.attach(request);
        auto result = MovePartition(request);
        if (!nonFatal) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), "journal unavailable");
            EXPECT_EQ(lab.countEvents("volume.lock"), 0u);
            EXPECT_EQ(lab.countEvents("disk.write"), 0u);
        } else {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(journal.warnings, (std::vector<std::string>{"validated: journal unavailable"}));
        }
    }
}

// A partition without a volume moves without a lock; the direction may be
// written in any case with spaces around it.
TEST(MovePartitionLab, PartitionWithoutVolumeAndLooseDirection) {
    MoveLab lab({.qHasVolume = false});
    ASSERT_TRUE(lab.ok());
    MovePartitionRequest request = lab.request(kGuidQ, "  Right ", 2 * MiB);
    Journal journal;
    journal.attach(request);
    auto result = MovePartition(request);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->Direction, "right");
    EXPECT_EQ(result->FinalOffset, result->Partition.Offset + 2 * MiB);
    ASSERT_GE(journal.checkpoints.size(), 2u);
    EXPECT_EQ(journal.checkpoints[1].Name, "volume_locked");
    EXPECT_EQ(journal.checkpoints[1].Message, "no associated volume");
    EXPECT_EQ(lab.countEvents("volume.lock"), 0u);
    EXPECT_TRUE(lab::verifyLab(lab.dir().string()));
}

// Without a progress function the console reporter prints the percents,
// and the boot sectors' line follows the copy.
TEST(MovePartitionLab, ConsoleProgressWhenNoProgressFunction) {
    MoveLab lab;
    ASSERT_TRUE(lab.ok());
    MovePartitionRequest request = lab.request(kGuidP, "left", 1 * MiB);
    request.ChunkSizeBytes = 4 * MiB;  // 1 MiB: never longer than the distance
    testing::internal::CaptureStdout();
    auto result = MovePartition(request);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(out,
              "move partition progress: 0%\nmove partition progress: 12%\nmove partition progress: 25%\n"
              "move partition progress: 37%\nmove partition progress: 50%\nmove partition progress: 62%\n"
              "move partition progress: 75%\nmove partition progress: 87%\nmove partition progress: 100%\n"
              "move partition boot sectors: boot sectors record first sector 16384 (was 18432): boot sector\n");
}

TEST(MovePartitionLab, ResultJson) {
    MovePartitionResult r;
    r.Partition.Disk.ID = "{d}";
    r.Partition.Disk.Size = 1;
    r.Partition.Disk.SectorSize = 512;
    r.Partition.GUID = PartitionGuid::parse("{p}");
    r.Direction = "left";
    EXPECT_EQ(toJson(r), R"({"diskID":"{d}","diskSize":1,"diskSectorSize":512,"diskNumber":0,"partitionNumber":0,)"
                         R"("partitionGUID":"{p}","originalOffset":0,"originalSize":0,"finalOffset":0,"finalSize":0,)"
                         R"("moveOffsetBytes":0,"direction":"left"})");
    r.Partition.Disk.Path = "\\\\?\\scsi#disk&x";
    EXPECT_NE(toJson(r).find(R"("diskPath":"\\\\?\\scsi#disk\u0026x")"), std::string::npos);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
