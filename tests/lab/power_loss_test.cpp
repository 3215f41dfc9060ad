// The power-loss fault: which writes survive a loss, how they are counted,
// and how the fault is read. Metadata changes and torn writes are in
// power_loss_metadata_test.cpp.
#include "tests/lab/power_loss_fixture.h"

namespace orlix::lab::test::power {
namespace {
namespace ORLIX_UNITY_ID {

// Checks the loss rules from three sides: fixed scripts with known survivors, a seeded run
// compared with a model, and the settings as read from JSON. The runs that lose power do so in a
// child, and the parent then reads the disk region or the host files and the event log. Disk
// writes and file changes on C: share one sequence of numbers, so atWrite for a script is found by
// counting its steps. Tests that arm the fault more than once empty the fault list in between,
// because the same lab serves all their cases.
TEST_F(PowerLoss, DiskWritesLastOnlyWhenSynced) {
    struct Case {
        const char* name;
        // Number of the write that meets the loss, counted from 1; syncs take no number. Steps
        // after it in the script are not reached.
        uint64_t atWrite;
        Script script;
        const char* region;
    };
    const Case cases[] = {
        {"a synced write stays, the unsynced one after it is gone", 2,
         [](Steps& s) {
             s.write(0, 0, 2, 'a');
             s.sync(0);
             s.write(0, 1, 2, 'b');
         },
         "aa......"},
        {"overlapping unsynced writes give back the old bytes exactly", 3,
         [](Steps& s) {
             s.write(0, 0, 4, 'a');
             s.write(0, 2, 4, 'b');
             // The undo has to run newest first. Going oldest first, the bytes saved before 'b'
             // would come back last over sectors 2 to 5 and leave 'a' in sectors 2 and 3.
             s.write(0, 1, 2, 'c');
         },
         "........"},
        {"an unsynced write over a synced one gives back the synced bytes", 2,
         [](Steps& s) {
             s.write(0, 0, 3, 'a');
             s.sync(0);
             s.write(0, 1, 4, 'b');
         },
         "aaa....."},
        {"a sync on one handle makes the other handle's writes durable", 3,
         [](Steps& s) {
             s.write(0, 0, 1, 'a');
             s.write(1, 1, 1, 'b');
             // Both handles are opened on the same disk, so this settles write 1 of handle 0 as
             // well as write 2 of its own.
             s.sync(1);
             s.write(0, 2, 1, 'c');
         },
         "ab......"},
        {"a sync covers only what was written before it", 2,
         [](Steps& s) {
             s.write(0, 0, 2, 'a');
             // Handle 1 is opened only for this sync, after 'a' was written, and still covers it.
             // The 'b' that follows on the same handle meets the loss and is undone, which gives
             // sector 0 its 'a' back.
             s.sync(1);
             s.write(1, 0, 1, 'b');
             s.write(1, 4, 1, 'z');
         },
         "aa......"},
        {"the run stops at the lost write; nothing after it happens", 2,
         [](Steps& s) {
             s.write(0, 0, 1, 'a');
             s.sync(0);
             // Meets the loss, so the child ends before 'c' and the last sync. Had it gone on,
             // that sync would have made both letters last and the region would read "abc.....".
             s.write(0, 1, 1, 'b');
             s.write(0, 2, 1, 'c');
             s.sync(0);
         },
         "a......."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A synced write of the case before is still in the image and would show as a letter in
        // this case's region.
        writeHost(image(), kRegion, original_);
        editLab([](Json& j) { j["faults"] = Json::array(); });
        arm(c.atWrite);
        runToLoss(c.script);
        EXPECT_EQ(region(), c.region);
        auto lost = events("power.lost");
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0]["n"], c.atWrite);
        EXPECT_EQ(lost[0]["mode"], "dropUnflushed");
        // `kept` is about writes still pending at the loss. Synced ones are not among them, so it
        // is 0 even where the region shows letters.
        EXPECT_EQ(lost[0]["kept"], 0);
        EXPECT_EQ(events("").back()["event"], "power.lost");
    }
}

// File data: durable once the file or its volume is flushed. Each script
// first makes the files it writes durable by a volume flush, so only the
// data is at stake here (names are in power_loss_metadata_test.cpp).
TEST_F(PowerLoss, FileRules) {
    const std::string journal = "C:\\journal.json", temp = "C:\\journal.tmp", ram = "X:\\Windows\\ram.txt";
    struct Case {
        const char* name;
        uint64_t atWrite;
        Script script;
        std::map<std::string, std::optional<std::string>> after;  // nullopt: absent
    };
    const Case cases[] = {
        {"an unflushed append goes back to the flushed size",
         3,
         [&](Steps& s) {
             s.create(journal);
             // Settles change 1, which emptied the old journal. Without this flush the loss would
             // undo that too and bring "old journal" back.
             s.flushVolume("C:\\");
             s.append(journal, "abc");
             s.flush(journal);
             s.append(journal, "def");
         },
         {{journal, "abc"}}},
        {"a volume flush makes the data durable too",
         3,
         [&](Steps& s) {
             s.create(journal);
             s.append(journal, "abc");
             s.flushVolume("C:\\");
             s.append(journal, "def");
         },
         {{journal, "abc"}}},
        {"a handle follows its file across a rename; its later bytes are dropped at the new name",
         4,
         [&](Steps& s) {
             s.create(temp);
             s.append(temp, "new");
             s.rename(temp, journal);
             s.flushVolume("C:\\");
             s.append(temp, " and more");  // the open handle, now writing the journal
         },
         {{journal, "new"}, {temp, std::nullopt}}},
        {"a flush under the new name keeps the bytes but not the name",
         4,
         [&](Steps& s) {
             s.create(temp);
             s.flushVolume("C:\\");
             s.append(temp, "new");
             s.rename(temp, journal);
             // Steps still finds the handle under the path it was created with. The flush makes
             // "new" durable, but the rename, change 3, waits for a volume flush and is undone, so
             // the bytes end up under the temp name.
             s.flush(temp);
             s.append(temp, " and more");
         },
         {{journal, "old journal"}, {temp, "new"}}},
        {"the RAM drive is neither counted nor dropped",
         2,
         [&](Steps& s) {
             s.create(ram);
             // If the two RAM drive steps took numbers, this append would be write 2 and meet the
             // loss, and a.txt would be absent instead of empty.
             s.append(ram, "in memory");
             s.create("C:\\a.txt");
             s.flushVolume("C:\\");
             s.append("C:\\a.txt", "lost");
         },
         {{ram, "in memory"}, {"C:\\a.txt", ""}, {journal, "old journal"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({{journal, "old journal"}, {temp, std::nullopt}, {ram, std::nullopt}, {"C:\\a.txt", std::nullopt}});
        arm(c.atWrite);
        runToLoss(c.script);
        for (const auto& [path, want] : c.after) EXPECT_EQ(hostFile(path), want) << path;
        ASSERT_EQ(events("power.lost").size(), 1u);
        EXPECT_EQ(events("power.lost")[0]["n"], c.atWrite);
    }
}

// Twelve disk writes and three file appends, the first three disk writes
// synced; the seed decides which of the rest survive.
struct RandomRun {
    static void script(Steps& s) {
        const char* letters = "abcdefghijkl";
        for (int i = 0; i < 12; ++i) {
            // Even rounds start at sector 0 and odd ones at sector 3, with counts of 1 to 3, so
            // later writes cover earlier ones and the order in which kept writes apply can be
            // seen. Sectors 6 and 7 stay untouched.
            s.write(i % 2, static_cast<uint64_t>(i * 3 % 6), 1 + i % 3, letters[i]);
            // Settles writes 1 to 3, although the second went through handle 1.
            if (i == 2) s.sync(0);
            if (i == 4) s.create("C:\\log.txt");  // write 6, as little durable as the appends
            if (i >= 6 && i < 9) s.append("C:\\log.txt", std::string(3, letters[i]));
        }
    }
};

TEST_F(PowerLoss, DropRandomKeepsExactlyTheWritesItNames) {
    // The order of the counted writes in RandomRun, by number.
    struct Write {
        bool disk;
        uint64_t sector, count;
        char c;
    };
    // Repeats the numbering that the script produces and has to change with it. The creation takes
    // number 6 but gets no entry, so the map holds 15 writes numbered up to 16.
    std::map<uint64_t, Write> writes;
    {
        const char* letters = "abcdefghijkl";
        uint64_t n = 0;
        for (int i = 0; i < 12; ++i) {
            writes[++n] = {true, static_cast<uint64_t>(i * 3 % 6), 1 + static_cast<uint64_t>(i % 3), letters[i]};
            if (i == 4) ++n;  // the creation
            if (i >= 6 && i < 9) writes[++n] = {false, 0, 3, letters[i]};
        }
    }
    // This is 16, the script's last disk write, so the loss comes when all the other steps are
    // done.
    const uint64_t total = writes.rbegin()->first;
    std::vector<std::string> keptBySeed;
    for (uint64_t seed : {7, 7, 8}) {
        SCOPED_TRACE(seed);
        writeHost(image(), kRegion, original_);
        editLab([](Json& j) { j["faults"] = Json::array(); });
        arm(total, "dropRandom", seed);
        runToLoss(RandomRun::script);
        auto lost = events("power.lost");
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0]["mode"], "dropRandom");
        const std::vector<uint64_t> kept = listed(lost[0], "keptWrites");
        EXPECT_EQ(kept.size(), lost[0]["kept"]);
        // Sixteen counted writes less the three synced ones leave 13 pending.
        EXPECT_EQ(lost[0]["kept"].get<uint64_t>() + lost[0]["dropped"].get<uint64_t>(), total - 3);
        keptBySeed.push_back(lost[0]["keptWrites"].get<std::string>());
        constexpr uint64_t kCreation = 6;
        const bool created = std::find(kept.begin(), kept.end(), kCreation) != kept.end();

        // The durable state (the three synced writes) with exactly the kept
        // writes applied in order.
        std::string want = original_;
        auto apply = [&](const Write& w) {
            for (uint64_t k = 0; k < w.count; ++k)
                want.replace((w.sector + k) * kSector, kSector, std::string(kSector, w.c));
        };
        // Gives "cccbb..." as the state before any kept write: the 'a' in sector 0 is covered by
        // 'c' in 0 to 2, and 'b' holds 3 and 4.
        for (uint64_t n = 1; n <= 3; ++n) apply(writes.at(n));
        std::string log;
        // Relies on the event listing numbers in ascending order, since an overlapped sector shows
        // the last write applied to it.
        for (uint64_t n : kept) {
            if (n == kCreation) continue;
            ASSERT_TRUE(n > 3 && writes.count(n)) << n;
            const Write& w = writes.at(n);
            if (w.disk) {
                apply(w);
            } else {
                EXPECT_TRUE(created) << "append " << n << " outlived its file's dropped creation";
                // An append kept after a dropped one lands past a hole.
                const size_t at = static_cast<size_t>(w.c - 'g') * 3;
                // With 'g' dropped and 'h' kept, `at` is 3 and the log is empty: it grows to three
                // zeros, and the replace then adds "hhh" at its end. Without the resize the
                // replace would start past the end and throw.
                if (log.size() < at) log.resize(at, '\0');
                log.replace(at, 3, std::string(3, w.c));
            }
        }
        EXPECT_EQ(region(), summary(want));
        // A kept creation with no kept append gives an empty file, not an absent one.
        EXPECT_EQ(hostFile("C:\\log.txt"), created ? std::optional(log) : std::nullopt);
    }
    // Deterministic for a seed, and the seeds chosen keep some and drop some.
    EXPECT_EQ(keptBySeed[0], keptBySeed[1]);
    EXPECT_NE(keptBySeed[0], keptBySeed[2]);
    // An empty list would mean that a seed kept nothing, and the model would then be checked on
    // the synced state alone.
    for (const std::string& k : keptBySeed) EXPECT_FALSE(k.empty());
}

// One disk write, a refused one, a file's life on C: and on the RAM drive.
void mixedRun(Steps& s) {
    s.write(0, 0, 1, 'a');          // 1
    s.refusedWrite();               // C: is mounted
    s.create("C:\\c.txt");          // 2
    s.append("C:\\c.txt", "data");  // 3
    s.flush("C:\\c.txt");
    s.write(0, 1, 1, 'b');               // 4
    s.rename("C:\\c.txt", "C:\\d.txt");  // 5
    s.create("X:\\Windows\\scratch.txt");
    s.append("X:\\Windows\\scratch.txt", "not counted");
    s.remove("C:\\d.txt");  // 6
}

TEST_F(PowerLoss, OneCounterForDisksAndFiles) {
    // Far past the six counted writes of the run: the armed fault makes the lab log each one, and
    // the loss is not reached.
    arm(1000);
    {
        // Handles must not outlive the machine, which arm() below replaces.
        Steps steps(Steps::Where::InProcess);
        mixedRun(steps);
    }
    std::vector<std::string> seen;
    uint64_t n = 0;
    for (const Json& e : events("power.write")) {
        // The numbers must run from 1 without gaps, so the refused write and the RAM drive steps
        // must not use one up either.
        EXPECT_EQ(e["n"], ++n);
        // Disk events carry no op and show as plain "disk0"; file events become names such as
        // "file.create".
        seen.push_back(e["what"].get<std::string>() + (e.contains("op") ? "." + e["op"].get<std::string>() : ""));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"disk0", "file.create", "file.write", "disk0", "file.rename", "file.remove"}));
    EXPECT_EQ(events("power.write")[2]["path"], "C:\\c.txt");
    EXPECT_EQ(events("power.write")[2]["length"], 4);
    EXPECT_TRUE(events("power.lost").empty());

    // Power fails at write 3, the file's data: the file's creation (its
    // volume was never flushed), its data and the unsynced disk write before
    // it are gone, and nothing after happens.
    writeHost(image(), kRegion, original_);
    editLab([](Json& j) { j["faults"] = Json::array(); });
    arm(3);
    runToLoss(mixedRun);
    EXPECT_EQ(hostFile("C:\\c.txt"), std::nullopt);
    EXPECT_EQ(region(), "........");
    const std::vector<Json> all = events("");
    // The check on the next-to-last event below needs two entries to index.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back()["event"], "power.lost");
    EXPECT_EQ(all.back()["n"], 3);
    // Listed in ascending order. The file flush in the script comes after write 3 and is not
    // reached, so none of the three was settled.
    EXPECT_EQ(all.back()["droppedWrites"], "1,2,3");
    // The write that meets the loss is logged before power.lost, so its own event is next to last.
    EXPECT_EQ(all[all.size() - 2]["event"], "power.write");
    EXPECT_EQ(all[all.size() - 2]["op"], "write");
}

TEST_F(PowerLoss, NothingTrackedWithoutTheFault) {
    Steps steps(Steps::Where::InProcess);
    mixedRun(steps);
    steps.write(0, 2, 1, 'c');
    EXPECT_TRUE(events("power.write").empty());
    EXPECT_TRUE(events("power.lost").empty());
    // No step synced the disk, yet the letters are there: an unsynced write shows in the host
    // image at once, and it takes a loss to undo it.
    EXPECT_EQ(region(), "abc.....");
    EXPECT_EQ(hostFile("X:\\Windows\\scratch.txt"), "not counted");
}

TEST_F(PowerLoss, FaultIsReadAndWritten) {
    struct Case {
        Json fault;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {{{"kind", "powerLoss"}, {"atWrite", 57}, {"mode", "dropRandom"}, {"seed", 7}}, ""},
        {{{"kind", "powerLoss"}, {"atWrite", 1}}, ""},
        {{{"kind", "powerLoss"}, {"atWrite", 9}, {"mode", "dropSectors"}, {"seed", 3}}, ""},
        {{{"kind", "powerLoss"}}, "lab.json lab.faults[0].atWrite: want a number from 1"},
        {{{"kind", "powerLoss"}, {"atWrite", 0}}, "lab.json lab.faults[0].atWrite: want a number from 1"},
        {{{"kind", "powerLoss"}, {"atWrite", 3}, {"mode", "dropAll"}},
         "lab.json lab.faults[0].mode \"dropAll\": want \"dropUnflushed\", \"dropRandom\" or \"dropSectors\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        Json lab = Json::parse(readFileBytes(dir() + "/lab.json"));
        lab["faults"] = Json::array({c.fault});
        // Parses the edited text only; the lab.json on disk is left as it was.
        auto config = readLabConfig(lab.dump());
        if (*c.error) {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(config) << config.error().text();
        auto settings = powerLossOf(*config);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->atWrite, c.fault["atWrite"]);
        // An absent mode becomes an empty string here and so expects DropUnflushed, just as an
        // absent seed expects 1.
        const std::string mode = c.fault.value("mode", "");
        EXPECT_EQ(settings->mode, mode == "dropRandom"    ? PowerLossMode::DropRandom
                                  : mode == "dropSectors" ? PowerLossMode::DropSectors
                                                          : PowerLossMode::DropUnflushed);
        EXPECT_EQ(settings->seed, c.fault.value("seed", 1u));
        auto again = readLabConfig(labConfigJson(*config));
        ASSERT_TRUE(again);
        // Compares the written text of both configs, so values filled in by default must also
        // survive being written and read back.
        EXPECT_EQ(labConfigJson(*again), labConfigJson(*config));
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test::power
