// Power loss and file names: creating, renaming and removing a file on a lab
// volume last only once the volume is flushed; a loss undoes them with the
// data, newest first. The random modes keep what survives consistent, and
// dropSectors tears multi-sector writes.
#include <set>

#include "tests/lab/power_loss_fixture.h"

namespace orlix::lab::test::power {
namespace {
namespace ORLIX_UNITY_ID {

using Files = std::map<std::string, std::optional<std::string>>;  // nullopt: absent

// Runs scripts of file and disk steps to a planned loss, then compares the host files with what
// the run had made durable. Each round first puts the starting files back with no fault set, then
// arms the fault, runs the script in the child and reads the host files and the power.lost event.
// Setup must come before arming, or its own writes would count towards the chosen one. Where a
// seed picks the survivors, the event's lists of write numbers decide which outcome the files must
// show. The paths sit on two volumes, so that flushing one can be told from flushing the other.
const std::string journal = "C:\\journal.json", temp = "C:\\journal.tmp", a = "C:\\a.txt", b = "C:\\b.txt",
                  keep = "E:\\keep.txt", moved = "E:\\journal.json";

TEST_F(PowerLoss, NamesLastOnlyOnceTheVolumeIsFlushed) {
    struct Case {
        const char* name;
        // Counted from 1 over the script's creates, writes, renames and removals; flushes and
        // mkdir take no number. The change that meets the loss is itself undone, so it is part of
        // `dropped`: a lone removal at 1 gives dropped 1.
        uint64_t atWrite;
        uint64_t dropped;  // the changes not durable when power failed
        Script script;
        Files after;
        std::vector<std::string> folders = {};  // that must exist afterwards
    };
    const Case cases[] = {
        {"a created file is gone, though the file itself was flushed", 3, 2,
         [](Steps& s) {
             // The changes are 1 create, 2 append, 3 create. Flushing the file settles only the
             // append, so dropped is 2, and undoing the creation takes the file away together with
             // its flushed data.
             s.create(a);
             s.append(a, "data");
             s.flush(a);
             s.create(b);
         },
         {{a, std::nullopt}, {b, std::nullopt}}},
        {"a volume flush makes a creation last", 3, 1,
         [](Steps& s) {
             s.create(a);
             s.append(a, "data");
             s.flushVolume("C:\\");
             s.create(b);
         },
         {{a, "data"}, {b, std::nullopt}}},
        {"a truncating creation gives the old bytes back", 3, 2,
         [](Steps& s) {
             // Truncating the existing journal is change 1. The later file flush settles the new
             // bytes but not the truncation, so the undo brings back the old text.
             s.create(journal);
             s.append(journal, "new");
             s.flush(journal);
             s.create(b);
         },
         {{journal, "old journal"}}},
        {"a rename over a file gives back both names and the old bytes", 3, 2,
         [](Steps& s) {
             s.create(temp);
             s.append(temp, "new journal");
             s.flush(temp);
             // Change 3, which meets the loss. Undoing it restores the journal it replaced and
             // gives the file its temp name back; undoing change 1 then removes that file.
             s.rename(temp, journal);
         },
         {{journal, "old journal"}, {temp, std::nullopt}}},
        {"a volume flush makes a rename last", 4, 1,
         [](Steps& s) {
             s.create(temp);
             s.append(temp, "new journal");
             s.rename(temp, journal);
             // Creation, data and rename all become durable here, which leaves only the creation
             // of b.txt, change 4, to drop.
             s.flushVolume("C:\\");
             s.create(b);
         },
         {{journal, "new journal"}, {temp, std::nullopt}, {b, std::nullopt}}},
        {"a removed file comes back", 1, 1, [](Steps& s) { s.remove(journal); }, {{journal, "old journal"}}},
        {"a volume flush makes a removal last", 2, 1,
         [](Steps& s) {
             s.remove(journal);
             s.flushVolume("C:\\");
             s.create(b);
         },
         {{journal, std::nullopt}}},
        {"flushing another volume does not help", 2, 2,
         [](Steps& s) {
             s.remove(journal);
             // The removal is on C:, so it stays pending and is dropped along with the creation.
             s.flushVolume("E:\\");
             s.create(b);
         },
         {{journal, "old journal"}}},
        {"a file truncated, rewritten and removed comes back as it was durable", 3, 3,
         [](Steps& s) {
             s.create(keep);
             s.append(keep, "changed");
             // Three pending changes to one file: the undo has to pass back through the removal,
             // the append and the truncation to reach "keep".
             s.remove(keep);
         },
         {{keep, "keep"}}},
        {"a move to another volume is undone on both", 1, 1, [](Steps& s) { s.rename(journal, moved); },
         {{journal, "old journal"}, {moved, std::nullopt}}},
        {"a move between volumes is a copy and a delete, each durable with its volume", 2, 2,
         [](Steps& s) {
             s.rename(journal, moved);
             // Settles the copy on E: while the delete on C: stays pending. The rename still
             // counts as one dropped change next to the creation, and the text ends up under both
             // names.
             s.flushVolume("E:\\");
             s.create(b);
         },
         {{journal, "old journal"}, {moved, "old journal"}}},
        {"a folder lasts at once, a file in it does not", 1, 1,
         [](Steps& s) {
             s.mkdir("C:\\Orlix\\logs");
             s.create("C:\\Orlix\\logs\\run.log");
         },
         {{"C:\\Orlix\\logs\\run.log", std::nullopt}},
         {"C:\\Orlix\\logs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets each path the scripts touch, since a case may leave durable changes behind, such
        // as a journal that was replaced or removed.
        startWith({{journal, "old journal"}, {keep, "keep"}, {temp, std::nullopt}, {a, std::nullopt},
                   {b, std::nullopt}, {moved, std::nullopt}, {"C:\\Orlix\\logs\\run.log", std::nullopt}});
        // startWith does not remove folders. With this one gone, the folder check below depends on
        // the script's own mkdir.
        std::filesystem::remove_all(dir() + "/volumes/C/Orlix");
        arm(c.atWrite);
        runToLoss(c.script);
        for (const auto& [path, want] : c.after) EXPECT_EQ(hostFile(path), want) << path;
        for (const std::string& folder : c.folders)
            EXPECT_TRUE(std::filesystem::is_directory(*machine().hostPath(folder))) << folder;
        ASSERT_EQ(events("power.lost").size(), 1u);
        EXPECT_EQ(events("power.lost")[0]["n"], c.atWrite);
        EXPECT_EQ(events("power.lost")[0]["dropped"], c.dropped);
    }
}

// Seven changes, only a.txt's data flushed (so six pending); each seed keeps
// some.
void namesRun(Steps& s) {
    s.create(a);             // 1
    s.append(a, "one");      // 2
    s.flush(a);
    s.rename(a, journal);    // 3
    s.create(keep);          // 4, truncating
    s.append(keep, "two");   // 5
    s.remove(b);             // 6
    s.write(0, 0, 1, 'z');   // 7
}

// Whatever survives is consistent: no data or name outlives the creation or
// rename it came from, and a file that comes back keeps its durable data.
TEST_F(PowerLoss, RandomModesKeepNamesConsistent) {
    for (const char* mode : {"dropRandom", "dropSectors"}) {
        // Collects whether change 1 survived; holding both true and false at the end shows that
        // both sides of the branch below were reached.
        std::set<bool> creationKept;
        std::map<uint64_t, std::string> keptBySeed;
        // Seed 3 comes twice, so that its second loss can be compared with its first.
        for (uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3}) {
            SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
            // startWith resets files but not raw disk sectors, and an earlier seed may have kept
            // the 'z' of change 7.
            writeHost(image(), kRegion, original_);
            startWith({{journal, "old journal"}, {keep, "keep"}, {a, std::nullopt}, {b, "old b"}});
            arm(7, mode, seed);
            runToLoss(namesRun);
            const Json lost = events("power.lost").at(0);
            const std::vector<uint64_t> keptList = listed(lost, "keptWrites");
            const std::set<uint64_t> kept(keptList.begin(), keptList.end());
            EXPECT_EQ(kept.size() + listed(lost, "droppedWrites").size(), 6u);
            // Each write of this run fits in one sector (three bytes of file data, or a single
            // disk sector), so even dropSectors has nothing to split.
            EXPECT_TRUE(listed(lost, "tornWrites").empty());
            const std::string keptText = lost["keptWrites"].get<std::string>();
            if (keptBySeed.count(seed)) {
                EXPECT_EQ(keptBySeed[seed], keptText) << "the same seed gives the same loss";
            }
            keptBySeed[seed] = keptText;
            auto has = [&](uint64_t n) { return kept.count(n) == 1; };
            EXPECT_FALSE(has(2)) << "a flushed write is no longer pending";
            creationKept.insert(has(1));

            // With the creation dropped, the flushed "one" goes too, and the rename has no file
            // left to act on, so the journal must be the old one.
            if (!has(1)) {
                EXPECT_FALSE(has(3)) << "a rename outlived the dropped creation of a.txt";
                EXPECT_EQ(hostFile(a), std::nullopt);
                EXPECT_EQ(hostFile(journal), "old journal");
            } else if (has(3)) {
                EXPECT_EQ(hostFile(a), std::nullopt);
                EXPECT_EQ(hostFile(journal), "one");
            } else {
                EXPECT_EQ(hostFile(a), "one");
                EXPECT_EQ(hostFile(journal), "old journal");
            }
            if (!has(4)) {
                EXPECT_FALSE(has(5)) << "data outlived the dropped truncation of keep.txt";
                EXPECT_EQ(hostFile(keep), "keep");
            } else {
                // A kept truncation without its append leaves the file present but empty.
                EXPECT_EQ(hostFile(keep), has(5) ? "two" : "");
            }
            EXPECT_EQ(hostFile(b), has(6) ? std::nullopt : std::optional<std::string>("old b"));
            EXPECT_EQ(region(), has(7) ? "z......." : "........");
        }
        EXPECT_EQ(creationKept.size(), 2u) << mode << ": the seeds should both keep and drop the creation";
    }
}

// dropSectors: each sector of a multi-sector write survives on its own.
// Writes: 1 four disk sectors, 2 one disk sector, 3 a file's creation (made
// durable by the volume flush), 4 three file sectors, 5 one disk sector.
void tornRun(Steps& s) {
    s.write(0, 0, 4, 'a');
    s.write(0, 5, 1, 'b');
    s.create(a);
    // Settles change 3 but neither disk write: the region lies outside C:, so 1 and 2 stay pending
    // and are at stake along with 4 and 5.
    s.flushVolume("C:\\");
    s.append(a, std::string(3 * kSector, 'c'));
    s.write(0, 7, 1, 'd');
}

TEST_F(PowerLoss, DropSectorsTearsMultiSectorWrites) {
    uint64_t torn = 0;
    std::map<uint64_t, std::string> outcome;
    for (uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8, 5}) {
        SCOPED_TRACE(seed);
        writeHost(image(), kRegion, original_);
        startWith({{a, std::nullopt}});
        arm(5, "dropSectors", seed);
        runToLoss(tornRun);
        const Json lost = events("power.lost").at(0);
        EXPECT_EQ(lost["mode"], "dropSectors");
        const std::vector<uint64_t> keptList = listed(lost, "keptWrites"), tornList = listed(lost, "tornWrites");
        const std::set<uint64_t> kept(keptList.begin(), keptList.end()), tornSet(tornList.begin(), tornList.end());
        EXPECT_EQ(lost["torn"], tornList.size());
        // Five writes less the durable creation leave four. A torn write has its own list and is
        // in neither of the other two.
        EXPECT_EQ(kept.size() + tornSet.size() + listed(lost, "droppedWrites").size(), 4u);
        torn += tornSet.size();

        // Disk: write 1 is sectors 0-3, write 2 sector 5, write 5 sector 7.
        const std::string r = region();
        const size_t aSectors = static_cast<size_t>(std::count(r.begin(), r.begin() + 4, 'a'));
        EXPECT_EQ(r.substr(0, 4).find_first_not_of("a."), std::string::npos) << r;
        // Four sectors present means kept, one to three means torn, none means dropped. A region
        // starting "a.a." has two, so write 1 must be in the torn list.
        EXPECT_EQ(aSectors == 4, kept.count(1) == 1) << r;
        EXPECT_EQ(aSectors > 0 && aSectors < 4, tornSet.count(1) == 1) << r;
        EXPECT_EQ(r.substr(4), std::string(".") + (kept.count(2) ? "b" : ".") + "." + (kept.count(5) ? "d" : "."));
        EXPECT_FALSE(tornSet.count(2) || tornSet.count(5)) << "a single-sector write tore";

        // File: write 4 is its three sectors; a dropped one before a kept
        // one leaves a hole of zeros.
        const std::optional<std::string> file = hostFile(a);
        ASSERT_TRUE(file) << "the file's creation was made durable";
        size_t cSectors = 0;
        // A file not ending on a sector boundary would give a short last piece that matches
        // neither pattern. With only the second sector kept the file is 1024 bytes, one sector of
        // zeros and one of 'c'; with none kept it is empty and the loop does not run.
        for (size_t s = 0; s * kSector < file->size(); ++s) {
            const std::string sector = file->substr(s * kSector, kSector);
            const bool written = sector == std::string(kSector, 'c');
            EXPECT_TRUE(written || sector == std::string(kSector, '\0')) << "sector " << s;
            cSectors += written;
        }
        EXPECT_EQ(cSectors == 3, kept.count(4) == 1);
        EXPECT_EQ(cSectors > 0 && cSectors < 3, tornSet.count(4) == 1);
        EXPECT_TRUE(file->empty() || file->ends_with(std::string(kSector, 'c'))) << "the file ends at a kept sector";

        // Joins the disk and file results, for example "aa.a.b..|2", so that the repeat of seed 5
        // is compared by what the host holds.
        const std::string seen = r + "|" + std::to_string(cSectors);
        if (outcome.count(seed)) {
            EXPECT_EQ(outcome[seed], seen) << "the same seed gives the same loss";
        }
        outcome[seed] = seen;
    }
    // The checks above also accept writes that are wholly kept or wholly dropped, so without this
    // the test could pass with nothing torn.
    EXPECT_GT(torn, 0u) << "the seeds should tear some writes";
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test::power
