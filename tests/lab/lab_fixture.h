// Short verbs for lab tests: make a lab from a recipe (text or a shipped
// recipe file) in a fresh folder, open it bound as the platform, run an
// outside tool on it, corrupt bytes of an image, edit lab.json.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"
#include "tests/test_support.h"

namespace orlix::lab::test {

inline std::string shippedRecipe(std::string_view name) {
    return readFileBytes(std::string(orlixTestData()) + "/lab/" + std::string(name) + ".json");
}

// Output and exit status of a shell command made only of fixed text and
// paths this test created.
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

class LabTest : public ::testing::Test {
protected:
    // A fresh folder under the system temp folder for this test.
    std::string freshDir(std::string_view suffix = "lab") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        std::filesystem::path root =
            std::filesystem::temp_directory_path() / ("orlix-lab-" + name + "-" + std::to_string(::getpid()));
        roots_.push_back(root.string());
        std::filesystem::path p = root / std::string(suffix);
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(root);
        return p.string();
    }

    // Creates and opens a lab and binds it as the platform.
    void makeLab(std::string_view recipe) {
        dir_ = freshDir();
        auto created = createLab(recipe, dir_);
        ASSERT_TRUE(created) << created.error().text();
        reopen();
    }

    // Opens the lab folder again as a new machine (what a reboot does).
    void reopen() {
        bound_.reset();
        machine_.reset();
        LabOptions options;
        options.powerOff = [this](std::string_view what) { powerOffs.emplace_back(what); };
        auto opened = LabMachine::open(dir_, options);
        ASSERT_TRUE(opened) << opened.error().text();
        machine_ = std::move(*opened);
        bound_ = std::make_unique<platform::ScopedPlatform>(*machine_);
    }

    void TearDown() override {
        bound_.reset();
        machine_.reset();
        if (!HasFailure())
            for (const std::string& r : roots_) std::filesystem::remove_all(r);
    }

    LabMachine& machine() { return *machine_; }
    const std::string& dir() const { return dir_; }
    std::string image(uint32_t disk = 0) const { return dir_ + "/disks/disk" + std::to_string(disk) + ".img"; }

    void editLab(const std::function<void(nlohmann::json&)>& edit) {
        const std::string path = dir_ + "/lab.json";
        nlohmann::json j = nlohmann::json::parse(readFileBytes(path));
        edit(j);
        std::ofstream(path, std::ios::trunc) << j.dump(2);
    }
    void addFault(nlohmann::json fault) {
        editLab([&](nlohmann::json& j) { j["faults"].push_back(std::move(fault)); });
    }

    // Flips every bit of one byte of an image.
    void corruptByte(const std::string& path, uint64_t offset) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        char c = 0;
        f.get(c);
        f.seekp(static_cast<std::streamoff>(offset));
        f.put(static_cast<char>(~c));
    }

    std::string readBytes(const std::string& path, uint64_t offset, size_t length) {
        std::ifstream f(path, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        std::string out(length, '\0');
        f.read(out.data(), static_cast<std::streamsize>(length));
        out.resize(static_cast<size_t>(f.gcount()));
        return out;
    }

    std::vector<std::string> powerOffs;

private:
    std::string dir_;
    std::vector<std::string> roots_;
    std::unique_ptr<LabMachine> machine_;
    std::unique_ptr<platform::ScopedPlatform> bound_;
};

}  // namespace orlix::lab::test
