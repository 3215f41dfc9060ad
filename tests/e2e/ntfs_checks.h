// Checks of real NTFS volumes in a lab by the ntfs-3g tools rather than by
// the lab: a partition's bytes copied out and judged by `ntfsresize --check`,
// listed by `ntfsls`, its recorded files read back by `ntfscat` and hashed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/lab/lab.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/test_support.h"

namespace orlix::e2e::ntfs {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string output;
};

// A command made of fixed text and paths this test created.
inline ToolRun shell(const std::string& command) {
    ToolRun r;
    std::FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

// One NTFS as the ntfs-3g tools see it, from a copy of its partition's bytes.
struct NtfsView {
    int checkStatus = -1;
    std::string checkOutput;
    std::string listing;            // ntfsls -R -F
    uint64_t volumeSize = 0;        // ntfsresize --info
    std::map<std::string, std::string> hashes;  // path -> sha256 of what ntfscat gives
};

inline std::string extractPartition(E2ELab& lab, const LivePartition& p) {
    const fs::path out = lab.dir() / ("check-" + std::to_string(p.offset) + ".img");
    std::ifstream in(*lab.machine().diskImagePath(0), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(p.offset));
    std::string bytes(p.size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(static_cast<uint64_t>(in.gcount()), p.size);
    writeFileBytes(out, bytes);
    return out.string();
}

// The files lab.json records inside the partition's NTFS.
inline std::vector<std::pair<std::string, std::string>> recordedFiles(E2ELab& lab, std::string_view guid) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto config = nlohmann::json::parse(readFileBytes(lab.dir() / "lab.json"));
    for (const auto& r : config["contents"])
        if (r.value("partitionGuid", "") == guid && r.value("fileSystem", "") == "ntfs" && r.contains("path"))
            out.emplace_back(r["path"].get<std::string>(), r["sha256"].get<std::string>());
    return out;
}

inline NtfsView viewOf(E2ELab& lab, const LivePartition& p) {
    NtfsView v;
    const std::string file = extractPartition(lab, p);
    ToolRun check = shell("ntfsresize --check --no-progress-bar " + shellQuote(file));
    v.checkStatus = check.status;
    v.checkOutput = check.output;
    ToolRun list = shell("ntfsls -R -F " + shellQuote(file));
    EXPECT_EQ(list.status, 0) << list.output;
    v.listing = list.output;
    // A full volume answers with its size and a failure (it cannot shrink).
    ToolRun info = shell("ntfsresize --info --no-progress-bar " + shellQuote(file));
    EXPECT_NE(info.output.find("Current volume size: "), std::string::npos) << info.output;
    if (size_t at = info.output.find("Current volume size: "); at != std::string::npos)
        v.volumeSize = std::stoull(info.output.substr(at + 21));
    for (const auto& [path, sha] : recordedFiles(lab, p.guid)) {
        std::string unix = "/" + path;
        std::replace(unix.begin(), unix.end(), '\\', '/');
        const fs::path out = file + ".file";
        ToolRun cat = shell("ntfscat " + shellQuote(file) + " " + shellQuote(unix) + " >" + shellQuote(out.string()));
        EXPECT_EQ(cat.status, 0) << path << ": " << cat.output;
        v.hashes[path] = sha256Hex(readFileBytes(out)).value_or("");
    }
    fs::remove(file);
    fs::remove(file + ".file");
    return v;
}

struct Before {
    LivePartition place;
    NtfsView view;
};

inline void expectRunSucceeds(E2ELab& lab, const std::string& task) {
    const RunOutcome run = lab.run(task);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    ASSERT_TRUE(result->OperationExecutionResult);
    for (const auto& step : result->OperationExecutionResult->Plan.Steps)
        EXPECT_EQ(step.Status, "succeeded") << step.Type;
    if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();
    const std::string sgdisk = sgdiskVerify(*lab.machine().diskImagePath(0));
    EXPECT_NE(sgdisk.find("No problems found"), std::string::npos) << sgdisk;
}

// Every NTFS that moved or changed size: checked, same listing, recorded
// hashes; the grown one (when `grown` is not empty) larger than before.
inline void expectFileSystemsCarried(E2ELab& lab, const std::map<std::string, Before>& before, const std::string& grown) {
    size_t changed = 0;
    for (const auto& [guid, b] : before) {
        SCOPED_TRACE(guid);
        if (!lab.hasPartition(guid)) continue;  // deleted by a migration
        const LivePartition now = lab.partition(guid);
        if (now.offset == b.place.offset && now.size == b.place.size) continue;
        ++changed;
        const NtfsView after = viewOf(lab, now);
        EXPECT_EQ(after.checkStatus, 0) << after.checkOutput;
        EXPECT_EQ(after.listing, b.view.listing);
        const auto recorded = recordedFiles(lab, guid);
        EXPECT_FALSE(recorded.empty());
        for (const auto& [path, sha] : recorded) EXPECT_EQ(after.hashes.at(path), sha) << path;
        EXPECT_LE(after.volumeSize, now.size);
        if (!grown.empty() && guid == grown) {
            EXPECT_GT(now.size, b.place.size);
            EXPECT_GT(after.volumeSize, b.view.volumeSize);
            // ntfsresize leaves at most a cluster and the backup boot sector unused.
            EXPECT_GE(after.volumeSize + 8192, now.size);
        }
    }
    EXPECT_GT(changed, 0u) << "the task moved or resized no NTFS";
    if (!grown.empty()) {
        EXPECT_TRUE(lab.hasPartition(grown));
    }
}

inline std::map<std::string, Before> snapshot(E2ELab& lab, const std::vector<std::string>& guids) {
    std::map<std::string, Before> out;
    for (const std::string& g : guids) {
        const LivePartition p = lab.partition(g);
        NtfsView v = viewOf(lab, p);
        EXPECT_EQ(v.checkStatus, 0) << v.checkOutput;
        EXPECT_NE(v.listing.find("/"), std::string::npos);
        out[g] = {p, std::move(v)};
    }
    return out;
}

}  // namespace orlix::e2e::ntfs
