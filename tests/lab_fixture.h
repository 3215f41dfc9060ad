// The disk lab every test suite builds on: made from a recipe in a fresh
// temporary folder named after the running test, opened and bound as the
// platform for the object's lifetime, removed again afterwards unless the
// test failed (the folder is then kept to look at). lab.json may be edited
// between calls (faults, BitLocker states), as the machine reads it anew.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/base/format.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"
#include "tests/test_support.h"

namespace orlix::testlab {

// A folder under the system temp folder that does not exist yet:
// "orlix-<prefix>-<suite>-<test>-<pid>-<n>".
inline std::filesystem::path freshLabDir(std::string_view prefix) {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? format("%s-%s", info->test_suite_name(), info->name()) : std::string("lab");
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      format("orlix-%s-%s-%d-%d", prefix, name, ::getpid(), counter++);
    std::filesystem::remove_all(dir);
    return dir;
}

class Lab {
public:
    // A failure to make or open the lab fails the test and leaves ok() false.
    explicit Lab(std::string_view recipe, std::string_view prefix = "lab", lab::LabOptions options = {})
        : Lab(recipe, In{freshLabDir(prefix)}, std::move(options)) {}
    // The same in a folder the test chose, which must not exist or be empty.
    struct In {
        std::filesystem::path dir;
    };
    Lab(std::string_view recipe, In folder, lab::LabOptions options = {}) : dir_(std::move(folder.dir)) {
        if (auto made = lab::createLab(recipe, dir_.string()); !made) {
            ADD_FAILURE() << "createLab: " << made.error().text();
            return;
        }
        reopen(std::move(options));
    }
    // A lab made some other way (orlix-lab adopt), taken over and removed
    // like one made here.
    struct Adopted {
        std::filesystem::path dir;
    };
    explicit Lab(const Adopted& adopted) : dir_(adopted.dir) { reopen(); }
    ~Lab() {
        bound_.reset();
        machine_.reset();
        if (!::testing::Test::HasFailure()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // Opens the folder again as a new machine (what a reboot does) and binds it.
    void reopen(lab::LabOptions options = {}) {
        bound_.reset();
        machine_.reset();
        auto opened = lab::LabMachine::open(dir_.string(), std::move(options));
        if (!opened) {
            ADD_FAILURE() << "open lab: " << opened.error().text();
            return;
        }
        machine_ = std::move(*opened);
        bound_ = std::make_unique<platform::ScopedPlatform>(*machine_);
    }

    bool ok() const { return machine_ != nullptr; }
    lab::LabMachine& machine() const { return *machine_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string image(uint32_t disk = 0) const { return (dir_ / "disks" / format("disk%d.img", disk)).string(); }

    // Reads lab.json, lets `edit` change it, and writes it back.
    void editLab(const std::function<void(nlohmann::json&)>& edit) const {
        const std::filesystem::path path = dir_ / "lab.json";
        nlohmann::json j = nlohmann::json::parse(readFileBytes(path));
        edit(j);
        writeFileBytes(path, j.dump(2));
    }
    void addFault(nlohmann::json fault) const {
        editLab([&](nlohmann::json& j) { j["faults"].push_back(std::move(fault)); });
    }

    // Lines of events.log naming `event`.
    size_t countEvents(std::string_view event) const {
        size_t n = 0;
        const std::string needle = format("\"event\":%q", event);
        for (const std::string& line : machine_->events()) n += line.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    // Binds `p` (a forwarding fake around the lab) instead of the lab itself.
    void bindInstead(platform::Platform& p) {
        bound_.reset();
        bound_ = std::make_unique<platform::ScopedPlatform>(p);
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<lab::LabMachine> machine_;
    std::unique_ptr<platform::ScopedPlatform> bound_;
};

// Forwards every part of the platform to another one; tests override the
// accessor of the part they break.
class ForwardingPlatform : public platform::Platform {
public:
    explicit ForwardingPlatform(platform::Platform& inner) : inner_(inner) {}
    platform::WmiClient& wmi() override { return inner_.wmi(); }
    platform::Automation& automation() override { return inner_.automation(); }
    platform::Devices& devices() override { return inner_.devices(); }
    platform::FileSystem& files() override { return inner_.files(); }
    platform::System& system() override { return inner_.system(); }
    platform::Network& network() override { return inner_.network(); }

protected:
    platform::Platform& inner_;
};

// Output and exit status of a shell command made only of fixed text and
// paths the test created.
struct ToolRun {
    int status = -1;
    std::string output;
};
inline ToolRun runTool(const std::string& command) {
    ToolRun r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

}  // namespace orlix::testlab
