// A moved volume's boot sectors record its new first sector: after a move,
// and after a commit resumed from a power loss that came before the moved
// run had made its boot sectors durable. Judged from the image's bytes, by
// verify (which also runs the file systems' own checks) and by the notes.
#include <gtest/gtest.h>

#include "internal/engine/v1/move_partition_request.h"
#include "internal/engine/v1/move_partition_resume.h"
#include "tests/lab/boot_sector_lab.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using testlab::recordedFields;

constexpr uint64_t MiB = testlab::kBootLabMiB;

struct Recorder {
    std::vector<MovePartitionCheckpoint> checkpoints;
    std::vector<std::string> warnings;
    // Runs at each checkpoint as it is recorded.
    std::function<void(const MovePartitionCheckpoint&)> onCheckpoint;

    void attach(MovePartitionRequest& r) {
        r.Checkpoint = [this](const MovePartitionCheckpoint& cp) -> Status {
            checkpoints.push_back(cp);
            if (onCheckpoint) onCheckpoint(cp);
            return ok();
        };
        r.CheckpointWarning = [this](const MovePartitionCheckpoint& cp, const Error& e) {
            warnings.push_back(cp.Name + ": " + e.text());
        };
        r.Progress = [](uint64_t) {};
    }
    // The names in order, runs of "chunk_completed" as one.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& cp : checkpoints)
            if (cp.Name != "chunk_completed" || out.empty() || out.back() != cp.Name) out.push_back(cp.Name);
        return out;
    }
    const MovePartitionCheckpoint* find(std::string_view name) const {
        for (const auto& cp : checkpoints)
            if (cp.Name == name) return &cp;
        return nullptr;
    }
};

MovePartitionRequest requestFor(const char* guid, const char* direction, uint64_t distance) {
    auto r = movePartitionRequestForLivePartition(guid, direction, distance);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : MovePartitionRequest{};
}

struct MoveCase {
    const char* name;
    const char* guid;
    uint32_t disk;
    uint64_t sectorSize;
    const char* direction;
    uint64_t distance;
    const char* sectors;  // the roles the note names; "" for a volume without boot sectors
};

const MoveCase kMoves[] = {
    {"NTFS left", testlab::kBootGuidN, 0, 512, "left", 2 * MiB, "boot sector, backup boot sector"},
    {"NTFS right", testlab::kBootGuidN, 0, 512, "right", 2 * MiB, "boot sector, backup boot sector"},
    {"FAT32 right", testlab::kBootGuidF, 0, 512, "right", 2 * MiB, "boot sector, backup boot sector"},
    {"NTFS on 4096-byte sectors left", testlab::kBootGuidK, 1, 4096, "left", 2 * MiB,
     "boot sector, backup boot sector"},
    {"pattern volume", testlab::kBootGuidV, 1, 4096, "right", 1 * MiB, ""},
};

TEST(MoveBootSectors, MovedVolumesRecordTheirNewFirstSector) {
    for (const MoveCase& c : kMoves) {
        SCOPED_TRACE(c.name);
        testlab::Lab lab(testlab::bootSectorLabRecipe(), "bootmove");
        ASSERT_TRUE(lab.ok());
        MovePartitionRequest request = requestFor(c.guid, c.direction, c.distance);
        Recorder journal;
        journal.attach(request);
        const uint64_t offset = request.Partition.Offset;
        const size_t sectorsBefore = recordedFields(lab.image(c.disk), offset).size();

        auto result = MovePartition(request);
        ASSERT_TRUE(result) << result.error().text();
        const uint64_t final = result->FinalOffset;
        const uint64_t newFirst = final / c.sectorSize, oldFirst = offset / c.sectorSize;
        EXPECT_TRUE(result->Warnings.empty()) << result->Warnings.front();
        EXPECT_TRUE(journal.warnings.empty());

        const auto fields = recordedFields(lab.image(c.disk), final);
        EXPECT_EQ(fields.size(), sectorsBefore);
        for (const auto& f : fields) EXPECT_EQ(f.hiddenSectors, newFirst) << f.role;
        if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();

        std::vector<std::string> names = journal.names();
        auto commit = std::find(names.begin(), names.end(), "gpt_commit_started");
        ASSERT_NE(commit, names.end());
        if (*c.sectors == '\0') {
            EXPECT_TRUE(result->Notes.empty()) << result->Notes.front();
            EXPECT_EQ(journal.find("boot_sectors_updated"), nullptr);
            EXPECT_EQ(*(commit - 1), "copy_completed");
            continue;
        }
        const std::string note =
            format("boot sectors record first sector %d (was %d): %s", newFirst, oldFirst, c.sectors);
        EXPECT_EQ(result->Notes, std::vector<std::string>{note});
        // After the copy, before the commit.
        EXPECT_EQ(*(commit - 1), "boot_sectors_updated");
        EXPECT_EQ(*(commit - 2), "copy_completed");
        const MovePartitionCheckpoint* updated = journal.find("boot_sectors_updated");
        EXPECT_EQ(updated->Message, note);
        EXPECT_EQ(updated->FinalOffset, final);
        EXPECT_EQ(updated->Direction, c.direction);
    }
}

// The image as it was when a checkpoint was recorded: each checkpoint is
// recorded after what came before it was flushed, so this is what a power
// loss right after it leaves.
std::string snapshotAt(const std::string& image) { return readFileBytes(image); }

TEST(MoveBootSectors, ResumedCommitRecordsTheNewFirstSector) {
    const struct {
        const char* name;
        const char* guid;
        uint32_t disk;
        uint64_t sectorSize;
        const char* direction;
        const char* lostAfter;  // the last checkpoint before the power loss
        bool patchedByResume;
    } cases[] = {
        // The destination still holds the old value, inside the partition's
        // old range: the resume locks the volume and writes it.
        {"NTFS right, lost after the copy", testlab::kBootGuidN, 0, 512, "right", "copy_completed", true},
        {"NTFS on 4096-byte sectors left, lost after the copy", testlab::kBootGuidK, 1, 4096, "left", "copy_completed",
         true},
        {"FAT32 left, lost after the copy", testlab::kBootGuidF, 0, 512, "left", "copy_completed", true},
        // The boot sectors were durable before the commit began: nothing to write.
        {"NTFS right, lost half way through the commit", testlab::kBootGuidN, 0, 512, "right", "backup_gpt_applied",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testlab::Lab lab(testlab::bootSectorLabRecipe(), "bootresume");
        ASSERT_TRUE(lab.ok());
        const MovePartitionRequest planned = requestFor(c.guid, c.direction, 2 * MiB);
        const uint64_t offset = planned.Partition.Offset;
        const uint64_t final = c.direction == std::string_view("left") ? offset - 2 * MiB : offset + 2 * MiB;
        const std::string image = lab.image(c.disk);

        MovePartitionRequest first = planned;
        Recorder firstJournal;
        std::string durable;
        firstJournal.onCheckpoint = [&](const MovePartitionCheckpoint& cp) {
            if (cp.Name == c.lostAfter) durable = snapshotAt(image);
        };
        firstJournal.attach(first);
        ASSERT_TRUE(MovePartition(first));
        ASSERT_FALSE(durable.empty());
        writeFileBytes(image, durable);
        lab.reopen();
        const auto lost = recordedFields(image, final);
        ASSERT_EQ(lost.size(), 2u);
        for (const auto& f : lost)
            EXPECT_EQ(f.hiddenSectors, (c.patchedByResume ? offset : final) / c.sectorSize) << f.role;
        const size_t locksBefore = lab.countEvents("volume.lock");

        MovePartitionRequest resumed = planned;
        Recorder journal;
        journal.attach(resumed);
        auto result = CompleteInterruptedMoveCommit(resumed);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->FinalOffset, final);
        EXPECT_TRUE(result->Warnings.empty()) << result->Warnings.front();
        for (const auto& f : recordedFields(image, final)) EXPECT_EQ(f.hiddenSectors, final / c.sectorSize) << f.role;
        if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();

        const uint64_t newFirst = final / c.sectorSize;
        if (c.patchedByResume) {
            EXPECT_EQ(result->Notes,
                      std::vector<std::string>{
                          format("boot sectors record first sector %d (was %d): boot sector, backup boot sector",
                                 newFirst, offset / c.sectorSize)});
            EXPECT_EQ(lab.countEvents("volume.lock"), locksBefore + 1);
            ASSERT_GE(journal.names().size(), 2u);
            EXPECT_EQ(journal.names()[0], "boot_sectors_updated");
            EXPECT_EQ(journal.names()[1], "gpt_commit_started");
        } else {
            EXPECT_EQ(result->Notes,
                      std::vector<std::string>{format(
                          "boot sectors already record first sector %d: boot sector, backup boot sector", newFirst)});
            EXPECT_EQ(lab.countEvents("volume.lock"), locksBefore);
            EXPECT_EQ(journal.find("boot_sectors_updated"), nullptr);
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
