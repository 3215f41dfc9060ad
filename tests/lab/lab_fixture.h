// Short verbs for lab tests on the shared disk lab (tests/lab_fixture.h):
// make a lab from a recipe (text or a shipped recipe file), reopen it as a
// new machine, fresh folders for labs made by hand, corrupt bytes of an image.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/lab_fixture.h"
#include "tests/test_support.h"

namespace orlix::lab::test {

inline std::string shippedRecipe(std::string_view name) {
    return readFileBytes(std::string(orlixTestData()) + "/lab/" + std::string(name) + ".json");
}

using testlab::runTool;
using testlab::ToolRun;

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
        lab_.reset();
        lab_.emplace(recipe, testlab::Lab::In{freshDir()}, options());
        ASSERT_TRUE(lab_->ok());
        dir_ = lab_->dir().string();
    }

    // Opens the lab folder again as a new machine (what a reboot does).
    void reopen() {
        lab_->reopen(options());
        ASSERT_TRUE(lab_->ok());
    }

    void TearDown() override {
        lab_.reset();
        if (!HasFailure())
            for (const std::string& r : roots_) std::filesystem::remove_all(r);
    }

    LabMachine& machine() { return lab_->machine(); }
    const std::string& dir() const { return dir_; }
    std::string image(uint32_t disk = 0) const { return lab_->image(disk); }

    void editLab(const std::function<void(nlohmann::json&)>& edit) { lab_->editLab(edit); }
    void addFault(nlohmann::json fault) { lab_->addFault(std::move(fault)); }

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
    LabOptions options() {
        LabOptions o;
        o.powerOff = [this](std::string_view what) { powerOffs.emplace_back(what); };
        return o;
    }

    std::optional<testlab::Lab> lab_;
    std::string dir_;
    std::vector<std::string> roots_;
};

}  // namespace orlix::lab::test
