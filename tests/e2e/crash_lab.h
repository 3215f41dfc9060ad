// A small lab for cutting runs short: a 16 MiB disk whose partitions hold
// random bytes, a task on it, fresh copies of it for each run, the program
// run on a copy, and the check that a task finished with every partition's
// bytes intact.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <random>

#include "internal/platform/lab/power_loss.h"
#include "internal/service/journal/operation_journal_file.h"
#include "internal/service/run/operation_resume.h"
#include "tests/mapped_file.h"
#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {

namespace fs = std::filesystem;

constexpr const char* guidC = "{e2e00000-0000-4000-8000-0000000000fc}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-0000000000fd}";
constexpr const char* guidE = "{e2e00000-0000-4000-8000-0000000000fe}";

// A 16 MiB disk: EFI (a volume without a letter), C: 3 MiB, D: 4 MiB, 2 MiB
// free, E: 4 MiB. Partitions hold random bytes throughout, so a chunk copied
// from the wrong place cannot go unnoticed. Small, because every write of a
// run is a crash point.
constexpr const char* kRecipe = R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "16MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000f0", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "1MiB", "guid": "{e2e00000-0000-4000-8000-0000000000f1}", "content": "none",
        "volume": { "fileSystem": "FAT32", "label": "SYSTEM", "usedBytes": "64KiB" } },
      { "type": "basic", "size": "3MiB", "guid": "{e2e00000-0000-4000-8000-0000000000fc}", "content": "none",
        "volume": { "letter": "C", "label": "Windows", "usedBytes": "1MiB", "windows": true } },
      { "type": "basic", "size": "4MiB", "guid": "{e2e00000-0000-4000-8000-0000000000fd}", "content": "none",
        "volume": { "letter": "D", "label": "Data", "usedBytes": "1MiB" } },
      { "type": "basic", "gapBefore": "2MiB", "size": "4MiB", "guid": "{e2e00000-0000-4000-8000-0000000000fe}",
        "content": "none", "volume": { "letter": "E", "label": "More", "usedBytes": "1MiB" } } ] } ] })";

struct Partition {
    std::string guid;  // lower case, no braces
    uint64_t offset = 0;
    uint64_t size = 0;
};

inline std::string guidKey(std::string_view g) {
    std::string s(g);
    if (!s.empty() && s.front() == '{') s.erase(0, 1);
    if (!s.empty() && s.back() == '}') s.pop_back();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The partitions of the primary GPT copy, straight from the image bytes.
inline std::vector<Partition> partitionsIn(std::string_view bytes) {
    std::vector<Partition> out;
    if (bytes.size() < 34 * 512) return out;
    auto sector = [&](uint64_t lba, size_t n = 512) {
        return std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()) + lba * 512, n);
    };
    auto header = gpt::parseHeader(sector(1), 1);
    if (!header) return out;
    const uint64_t arrayBytes = header->arrayBytes();
    for (const gpt::Entry& e :
         gpt::parseEntries(sector(header->partitionEntryLba, arrayBytes), header->sizeOfPartitionEntry))
        if (e.used())
            out.push_back({guidKey(gpt::formatGuid(e.unique)), e.firstLba * 512, (e.lastLba - e.firstLba + 1) * 512});
    return out;
}

inline std::vector<Partition> partitionsOf(const std::string& image) { return partitionsIn(MappedFile(image).bytes()); }

inline std::string hashOf(std::string_view bytes) { return sha256Hex(bytes).value_or("sha256 failed"); }

// One plan's lab, ready to be copied for each crash point.
class CrashLab {
public:
    // `task` builds the task from the fresh lab's live layout.
    CrashLab(const std::function<std::string(E2ELab&)>& task, std::string_view recipe = kRecipe) : lab_(recipe) {
        if (!lab_.ok()) return;
        image_ = (lab_.dir() / "disks" / "disk0.img").string();
        std::string bytes = readFileBytes(image_);
        std::mt19937_64 rng(0x5eed);
        for (const Partition& p : partitionsOf(image_))
            for (uint64_t i = p.offset; i < p.offset + p.size; ++i) bytes[i] = static_cast<char>(rng());
        writeFileBytes(image_, bytes);
        before_ = bytes;
        partitionsBefore_ = partitionsIn(before_);
        const std::string text = task(lab_);
        writeFileBytes(lab_.dir() / "task.json", text);
        const std::string resultPath =
            nlohmann::json::parse(text).value("resultPath", "C:\\Orlix\\operation_result.json");
        resultRel_ = fs::relative(lab_.host(resultPath), lab_.dir());
    }

    bool ok() const { return lab_.ok() && !before_.empty(); }
    const fs::path& dir() const { return lab_.dir(); }

    // A fresh copy of the lab in `work`.
    void copyTo(const fs::path& work) const {
        fs::remove_all(work);
        fs::create_directories(work.parent_path());
        fs::copy(lab_.dir(), work, fs::copy_options::recursive);
    }

    // What a run in `work` left: empty when the task succeeded with every
    // partition's bytes intact and both tables sound, otherwise why not.
    std::string problemsAfterSuccess(const fs::path& work) const {
        std::string why;
        auto result = nlohmann::json::parse(readFileBytes(work / resultRel_), nullptr, false);
        if (result.is_discarded() || result.value("status", "") != "succeeded")
            why += "result: " + (result.is_discarded() ? std::string("unreadable") : result.value("error", "")) + "; ";
        return why + problemsWithBytes(work);
    }

    // Whatever the result says: empty when every partition's bytes are
    // where its table entry puts it and both tables are sound.
    std::string problemsWithBytes(const fs::path& work) const {
        std::string why;
        const std::string image = (work / "disks" / "disk0.img").string();
        const MappedFile mapped(image);
        const std::string_view after = mapped.bytes();
        const std::vector<Partition> now = partitionsIn(after);
        for (const Partition& was : partitionsBefore_) {
            auto it = std::find_if(now.begin(), now.end(), [&](const Partition& p) { return p.guid == was.guid; });
            if (it == now.end()) {
                why += "partition " + was.guid + " gone; ";
                continue;
            }
            const uint64_t n = std::min(was.size, it->size);
            if (std::string_view(before_).substr(was.offset, n) != after.substr(it->offset, n))
                why += format("partition %s: bytes differ; ", was.guid);
        }
        if (auto verified = lab::verifyLab(work.string()); !verified) why += "verify: " + verified.error().text() + "; ";
        if (const std::string raw = fileWritesIntoRawVolumes(work); !raw.empty()) why += "wrote into " + raw + "; ";
        const std::string sgdisk = sgdiskVerify(image);
        if (sgdisk.find("No problems found") == std::string::npos) why += "sgdisk: " + sgdisk + "; ";
        return why;
    }

    // The journals at a mark's place on the volumes of `work` (Orlix\operation_journal.json
    // in each volume's folder) that show a move in flight, as the next run
    // would find them. Reads the files only, so workers may call it at once.
    static size_t marksInFlight(const fs::path& work) {
        size_t found = 0;
        const nlohmann::json config = nlohmann::json::parse(readFileBytes(work / "lab.json"), nullptr, false);
        if (config.is_discarded()) return 0;
        for (const auto& v : config.value("volumes", nlohmann::json::array())) {
            const fs::path mark = work / v.value("folder", "") / "Orlix" / "operation_journal.json";
            if (!fs::exists(mark)) continue;
            auto journal = service::validateOperationJournalFilePayload(readFileBytes(mark));
            if (journal && service::operationJournalMoveInFlight(*journal) != nullptr) ++found;
        }
        return found;
    }

    // Every attempt of the runs in `work` to change a file on a volume whose
    // file system was not whole (a move in flight), one path per attempt.
    static std::string fileWritesIntoRawVolumes(const fs::path& work) {
        std::string found;
        std::istringstream log(readFileBytes(work / "events.log"));
        for (std::string line; std::getline(log, line);) {
            if (line.find("file.raw") == std::string::npos) continue;
            auto e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_discarded() || e.value("event", "") != "file.raw") continue;
            const std::string op = e.value("op", "");
            if (op == "open" || op == "read" || op == "stat" || op == "list" || op == "freeSpace") continue;
            found += (found.empty() ? "" : ", ") + e.value("path", "") + " (" + op + ")";
        }
        return found;
    }

    fs::path journal(const fs::path& work) const {
        return work / resultRel_.parent_path() / "operation_journal.json";
    }

    nlohmann::json resultJson(const fs::path& work) const {
        return nlohmann::json::parse(readFileBytes(work / resultRel_), nullptr, false);
    }

    std::string resultError(const fs::path& work) const {
        auto result = nlohmann::json::parse(readFileBytes(work / resultRel_), nullptr, false);
        if (result.is_discarded()) return "unreadable result";
        return result.value("status", "") + ": " + result.value("error", "");
    }

private:
    E2ELab lab_;
    std::string image_;
    std::string before_;
    std::vector<Partition> partitionsBefore_;
    fs::path resultRel_;
};

// Sets (or, with nothing, removes) the lab's power-loss fault.
inline void setPowerLoss(const fs::path& dir, std::optional<uint64_t> atWrite, std::string_view mode = "dropUnflushed",
                  uint64_t seed = 1) {
    const fs::path path = dir / "lab.json";
    nlohmann::json lab = nlohmann::json::parse(readFileBytes(path));
    nlohmann::json faults = nlohmann::json::array();
    for (auto& f : lab.value("faults", nlohmann::json::array()))
        if (f.value("kind", "") != "powerLoss") faults.push_back(f);
    if (atWrite) faults.push_back({{"kind", "powerLoss"}, {"atWrite", *atWrite}, {"mode", mode}, {"seed", seed}});
    lab["faults"] = faults;
    writeFileBytes(path, lab.dump(2));
}

inline int runIn(const fs::path& dir) {
    return runCaptured({E2ELab::binary(), "-task", (dir / "task.json").string(), "-lang", "en", "-lab", dir.string(),
                        "-time-scale", "1000"},
                       dir / "runs.out", true);
}

// The writes a whole run makes, in a fresh copy of `lab` (anything with
// copyTo) in `work`.
template <class Lab>
uint64_t writesOfARun(const Lab& lab, const fs::path& work) {
    lab.copyTo(work);
    setPowerLoss(work, uint64_t{1} << 40);
    EXPECT_EQ(runIn(work), 0) << readFileBytes(work / "runs.out");
    uint64_t most = 0;
    std::istringstream log(readFileBytes(work / "events.log"));
    for (std::string line; std::getline(log, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "power.write") most = std::max<uint64_t>(most, e.value("n", 0));
    }
    return most;
}

}  // namespace orlix::e2e
