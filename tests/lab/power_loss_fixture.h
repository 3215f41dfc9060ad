// The power-loss fixture: writes run in a child process that the lab ends
// at the chosen write; the parent then reads the host files to see what
// survived. Disk regions are shown one character per sector: '.' for the
// bytes it held before the run, a letter for a sector filled by one write.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "internal/platform/lab/power_loss.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test::power {

using platform::CreateMode;
using platform::DeviceAccess;
using Json = nlohmann::json;

inline constexpr uint64_t kSector = 512;
inline constexpr uint64_t kRegion = 40ull * 1024 * 1024;  // free space before C: on free_space
inline constexpr uint64_t kSectors = 8;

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
    void mkdir(const std::string& path) { need(bool(files().createDirectories(path)), "mkdir " + path); }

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
        return readFileBytes(*host);
    }

    // Files as a case starts with them, written before the fault is armed
    // and so durable: each path holds its text, or is absent (nullopt).
    void startWith(const std::map<std::string, std::optional<std::string>>& files) {
        editLab([](Json& j) { j["faults"] = Json::array(); });
        reopen();
        for (const auto& [path, text] : files) {
            (void)platform::platform().files().remove(path);
            if (!text) continue;
            auto f = platform::platform().files().create(path, CreateMode::Truncate);
            ASSERT_TRUE(f) << f.error().text();
            ASSERT_TRUE((*f)->write(std::as_bytes(std::span(*text))));
            ASSERT_TRUE((*f)->close());
        }
    }

    // The numbers a power.lost event lists under `key`.
    static std::vector<uint64_t> listed(const Json& lost, const char* key) {
        std::vector<uint64_t> out;
        std::stringstream list(lost.value(key, std::string()));
        for (std::string n; std::getline(list, n, ',');) out.push_back(std::stoull(n));
        return out;
    }

    static void writeHost(const std::string& path, uint64_t offset, std::string_view bytes) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string original_;
};

}  // namespace orlix::lab::test::power
