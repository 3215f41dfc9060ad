// The power-loss fault: writes run in a child process that the lab ends at
// the chosen write; the parent then reads the host files to see what
// survived. Disk regions are shown one character per sector: '.' for the
// bytes it held before the run, a letter for a sector filled by one write.
#include "internal/platform/lab/power_loss.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {

using platform::CreateMode;
using platform::DeviceAccess;
using Json = nlohmann::json;

constexpr uint64_t kSector = 512;
constexpr uint64_t kRegion = 40ull * 1024 * 1024;  // free space before C: on free_space
constexpr uint64_t kSectors = 8;

// The writes of one run. In a child a step that fails ends it with code 2
// and says why, so the parent's exit check shows it.
class Steps {
public:
    enum class Where { Child, InProcess };
    explicit Steps(Where where = Where::Child) : where_(where) {}
    void need(bool done, std::string_view what) {
        if (done) return;
        if (where_ == Where::InProcess) {
            ADD_FAILURE() << "step failed: " << what;
            return;
        }
        std::fprintf(stderr, "step failed: %.*s\n", static_cast<int>(what.size()), what.data());
        std::_Exit(2);
    }
    // Fills `count` sectors from `sector` of the region with `c`, on handle h.
    void write(int h, uint64_t sector, uint64_t count, char c) {
        std::vector<std::byte> data(count * kSector, std::byte(c));
        need(bool(disk(h).writeAt(data, kRegion + sector * kSector)), "disk write");
    }
    void sync(int h) { need(bool(disk(h).sync()), "disk sync"); }
    // A write into the mounted C: volume, which the lab refuses.
    void refusedWrite() {
        std::vector<std::byte> data(kSector);
        need(!disk(0).writeAt(data, 60ull * 1024 * 1024), "a write into C: was not refused");
    }
    void create(const std::string& path) {
        auto f = files().create(path, CreateMode::Truncate);
        need(bool(f), "create " + path);
        open_[path] = std::move(*f);
    }
    void append(const std::string& path, std::string_view text) {
        need(bool(open_.at(path)->write(std::as_bytes(std::span(text)))), "write " + path);
    }
    void flush(const std::string& path) { need(bool(open_.at(path)->flush()), "flush " + path); }
    void close(const std::string& path) { need(bool(open_.at(path)->close()), "close " + path); }
    void rename(const std::string& from, const std::string& to) {
        need(bool(files().renameReplace(from, to)), "rename " + from);
    }
    void remove(const std::string& path) { need(bool(files().remove(path)), "remove " + path); }
    void flushVolume(const std::string& path) { need(bool(files().flushVolume(path)), "flush volume " + path); }

private:
    static platform::FileSystem& files() { return platform::platform().files(); }
    platform::DiskDevice& disk(int h) {
        if (!disks_[h]) {
            auto d = platform::platform().devices().openDisk("\\\\.\\PhysicalDrive0", DeviceAccess::ReadWrite);
            need(bool(d), "open disk");
            disks_[h] = std::move(*d);
        }
        return *disks_[h];
    }
    Where where_;
    std::unique_ptr<platform::DiskDevice> disks_[2];
    std::map<std::string, std::unique_ptr<platform::WritableFile>> open_;
};

using Script = std::function<void(Steps&)>;

class PowerLoss : public LabTest {
protected:
    void SetUp() override {
        makeLab(shippedRecipe("free_space"));
        // Old bytes that are not one repeated value, so a restored pre-image
        // is checked byte for byte.
        original_.resize(kSectors * kSector);
        std::mt19937 bytes(42);
        for (char& c : original_) c = static_cast<char>(bytes());
        writeHost(image(), kRegion, original_);
    }

    void arm(uint64_t atWrite, std::string_view mode = "dropUnflushed", uint64_t seed = 1) {
        addFault({{"kind", "powerLoss"}, {"atWrite", atWrite}, {"mode", mode}, {"seed", seed}});
        reopen();
    }

    // Runs `script` in a child that must end by power loss; the event log
    // then holds that run only. A plain fork rather than a death test: the
    // child must share this test's lab folder whatever the death test style.
    void runToLoss(const Script& script) {
        std::filesystem::remove(dir() + "/events.log");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Steps steps;
            script(steps);
            std::fprintf(stderr, "the run ended without a power loss\n");
            std::_Exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        ASSERT_EQ(WEXITSTATUS(status), kPowerLossExitCode);
    }

    std::string region() { return summary(readBytes(image(), kRegion, kSectors * kSector)); }
    std::string summary(const std::string& now) const {
        std::string out;
        for (uint64_t s = 0; s < kSectors; ++s) {
            const std::string sector = now.substr(s * kSector, kSector);
            if (sector == original_.substr(s * kSector, kSector))
                out += '.';
            else if (sector.find_first_not_of(sector[0]) == std::string::npos)
                out += sector[0];
            else
                out += '?';
        }
        return out;
    }

    std::vector<Json> events(std::string_view name) {
        std::vector<Json> out;
        for (const std::string& line : machine().events()) {
            Json j = Json::parse(line);
            if (name.empty() || j["event"] == name) out.push_back(j);
        }
        return out;
    }

    std::optional<std::string> hostFile(const std::string& windowsPath) {
        auto host = machine().hostPath(windowsPath);
        if (!host || !std::filesystem::exists(*host)) return std::nullopt;
        return readText(*host);
    }

    static void writeHost(const std::string& path, uint64_t offset, std::string_view bytes) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string original_;
};

TEST_F(PowerLoss, DiskWritesLastOnlyWhenSynced) {
    struct Case {
        const char* name;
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
             s.sync(1);
             s.write(0, 2, 1, 'c');
         },
         "ab......"},
        {"a sync covers only what was written before it", 2,
         [](Steps& s) {
             s.write(0, 0, 2, 'a');
             s.sync(1);
             s.write(1, 0, 1, 'b');
             s.write(1, 4, 1, 'z');
         },
         "aa......"},
        {"the run stops at the lost write; nothing after it happens", 2,
         [](Steps& s) {
             s.write(0, 0, 1, 'a');
             s.sync(0);
             s.write(0, 1, 1, 'b');
             s.write(0, 2, 1, 'c');
             s.sync(0);
         },
         "a......."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeHost(image(), kRegion, original_);
        editLab([](Json& j) { j["faults"] = Json::array(); });
        arm(c.atWrite);
        runToLoss(c.script);
        EXPECT_EQ(region(), c.region);
        auto lost = events("power.lost");
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0]["n"], c.atWrite);
        EXPECT_EQ(lost[0]["mode"], "dropUnflushed");
        EXPECT_EQ(lost[0]["kept"], 0);
        EXPECT_EQ(events("").back()["event"], "power.lost");
    }
}

TEST_F(PowerLoss, FileRules) {
    const std::string journal = "C:\\journal.json", temp = "C:\\journal.tmp", ram = "X:\\Windows\\ram.txt";
    struct Case {
        const char* name;
        uint64_t atWrite;
        Script script;
        std::map<std::string, std::optional<std::string>> after;  // nullopt: absent
    };
    const Case cases[] = {
        {"an unflushed temp renamed over the journal leaves the journal empty",
         3,
         [&](Steps& s) {
             s.create(temp);
             s.append(temp, "new journal");
             s.rename(temp, journal);
         },
         {{journal, ""}, {temp, std::nullopt}}},
        {"a flushed temp renamed over the journal survives whole",
         3,
         [&](Steps& s) {
             s.create(temp);
             s.append(temp, "new journal");
             s.flush(temp);
             s.close(temp);
             s.rename(temp, journal);
         },
         {{journal, "new journal"}, {temp, std::nullopt}}},
        {"a volume flush makes the temp durable",
         3,
         [&](Steps& s) {
             s.create(temp);
             s.append(temp, "new journal");
             s.close(temp);
             s.flushVolume("C:\\");
             s.rename(temp, journal);
         },
         {{journal, "new journal"}}},
        {"an unflushed append goes back to the flushed size",
         3,
         [&](Steps& s) {
             s.create(journal);
             s.append(journal, "abc");
             s.flush(journal);
             s.append(journal, "def");
         },
         {{journal, "abc"}}},
        {"a rename carries pending bytes; a flush under the new name keeps them",
         4,
         [&](Steps& s) {
             s.create(temp);
             s.append(temp, "new");
             s.rename(temp, journal);
             s.flush(temp);  // the open handle, now writing the journal
             s.append(temp, " and more");
         },
         {{journal, "new"}, {temp, std::nullopt}}},
        {"a removal is durable at once", 1, [&](Steps& s) { s.remove(journal); }, {{journal, std::nullopt}}},
        {"the RAM drive is neither counted nor dropped",
         2,
         [&](Steps& s) {
             s.create(ram);
             s.append(ram, "in memory");
             s.create("C:\\a.txt");
             s.append("C:\\a.txt", "lost");
         },
         {{ram, "in memory"}, {"C:\\a.txt", ""}, {journal, "old journal"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editLab([](Json& j) { j["faults"] = Json::array(); });
        reopen();
        for (const std::string& p : {temp, ram, std::string("C:\\a.txt")}) (void)platform::platform().files().remove(p);
        {
            auto f = platform::platform().files().create(journal, CreateMode::Truncate);
            ASSERT_TRUE(f);
            ASSERT_TRUE((*f)->write(std::as_bytes(std::span(std::string_view("old journal")))));
            ASSERT_TRUE((*f)->close());
        }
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
            s.write(i % 2, static_cast<uint64_t>(i * 3 % 6), 1 + i % 3, letters[i]);
            if (i == 2) s.sync(0);
            if (i == 4) s.create("C:\\log.txt");  // write 6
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
        std::vector<uint64_t> kept;
        std::stringstream list(lost[0]["keptWrites"].get<std::string>());
        for (std::string n; std::getline(list, n, ',');) kept.push_back(std::stoull(n));
        EXPECT_EQ(kept.size(), lost[0]["kept"]);
        EXPECT_EQ(lost[0]["kept"].get<uint64_t>() + lost[0]["dropped"].get<uint64_t>(),
                  total - 4);  // the creation is durable at once
        keptBySeed.push_back(lost[0]["keptWrites"].get<std::string>());

        // The durable state (the three synced writes) with exactly the kept
        // writes applied in order.
        std::string want = original_;
        auto apply = [&](const Write& w) {
            for (uint64_t k = 0; k < w.count; ++k)
                want.replace((w.sector + k) * kSector, kSector, std::string(kSector, w.c));
        };
        for (uint64_t n = 1; n <= 3; ++n) apply(writes.at(n));
        std::string log;
        for (uint64_t n : kept) {
            ASSERT_TRUE(n > 3 && writes.count(n)) << n;
            const Write& w = writes.at(n);
            if (w.disk) {
                apply(w);
            } else {
                // An append kept after a dropped one lands past a hole.
                const size_t at = static_cast<size_t>(w.c - 'g') * 3;
                if (log.size() < at) log.resize(at, '\0');
                log.replace(at, 3, std::string(3, w.c));
            }
        }
        EXPECT_EQ(region(), summary(want));
        EXPECT_EQ(hostFile("C:\\log.txt"), log);
    }
    // Deterministic for a seed, and the seeds chosen keep some and drop some.
    EXPECT_EQ(keptBySeed[0], keptBySeed[1]);
    EXPECT_NE(keptBySeed[0], keptBySeed[2]);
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
    arm(1000);
    {
        // Handles must not outlive the machine, which arm() below replaces.
        Steps steps(Steps::Where::InProcess);
        mixedRun(steps);
    }
    std::vector<std::string> seen;
    uint64_t n = 0;
    for (const Json& e : events("power.write")) {
        EXPECT_EQ(e["n"], ++n);
        seen.push_back(e["what"].get<std::string>() + (e.contains("op") ? "." + e["op"].get<std::string>() : ""));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"disk0", "file.create", "file.write", "disk0", "file.rename", "file.remove"}));
    EXPECT_EQ(events("power.write")[2]["path"], "C:\\c.txt");
    EXPECT_EQ(events("power.write")[2]["length"], 4);
    EXPECT_TRUE(events("power.lost").empty());

    // Power fails at write 3, the file's data: the file stays as created,
    // the unsynced disk write before it is gone, and nothing after happens.
    writeHost(image(), kRegion, original_);
    editLab([](Json& j) { j["faults"] = Json::array(); });
    arm(3);
    runToLoss(mixedRun);
    EXPECT_EQ(hostFile("C:\\c.txt"), "");
    EXPECT_EQ(region(), "........");
    const std::vector<Json> all = events("");
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back()["event"], "power.lost");
    EXPECT_EQ(all.back()["n"], 3);
    EXPECT_EQ(all.back()["droppedWrites"], "1,3");
    EXPECT_EQ(all[all.size() - 2]["event"], "power.write");
    EXPECT_EQ(all[all.size() - 2]["op"], "write");
}

TEST_F(PowerLoss, NothingTrackedWithoutTheFault) {
    Steps steps(Steps::Where::InProcess);
    mixedRun(steps);
    steps.write(0, 2, 1, 'c');
    EXPECT_TRUE(events("power.write").empty());
    EXPECT_TRUE(events("power.lost").empty());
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
        {{{"kind", "powerLoss"}}, "lab.json lab.faults[0].atWrite: want a number from 1"},
        {{{"kind", "powerLoss"}, {"atWrite", 0}}, "lab.json lab.faults[0].atWrite: want a number from 1"},
        {{{"kind", "powerLoss"}, {"atWrite", 3}, {"mode", "dropAll"}},
         "lab.json lab.faults[0].mode \"dropAll\": want \"dropUnflushed\" or \"dropRandom\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        Json lab = Json::parse(readText(dir() + "/lab.json"));
        lab["faults"] = Json::array({c.fault});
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
        EXPECT_EQ(settings->mode,
                  c.fault.value("mode", "") == "dropRandom" ? PowerLossMode::DropRandom : PowerLossMode::DropUnflushed);
        EXPECT_EQ(settings->seed, c.fault.value("seed", 1u));
        auto again = readLabConfig(labConfigJson(*config));
        ASSERT_TRUE(again);
        EXPECT_EQ(labConfigJson(*again), labConfigJson(*config));
    }
}

}  // namespace
}  // namespace orlix::lab::test
