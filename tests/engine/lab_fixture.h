// A lab machine bound as the platform for one test: made from a recipe in
// a fresh temporary folder, removed again afterwards. lab.json can be edited
// between calls (faults, BitLocker states), as the machine reads it anew.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"

namespace orlix::engine::test {

class LabTest : public ::testing::Test {
protected:
    // Creates the lab and binds it; fails the test on a recipe error.
    void makeLab(std::string_view recipe) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = (std::filesystem::temp_directory_path() /
                ("orlix-engine-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(labs_++)))
                   .string();
        std::filesystem::remove_all(dir_);
        auto created = lab::createLab(recipe, dir_);
        ASSERT_TRUE(created) << created.error().text();
        auto opened = lab::LabMachine::open(dir_);
        ASSERT_TRUE(opened) << opened.error().text();
        bound_.reset();
        machine_ = std::move(*opened);
        bound_ = std::make_unique<platform::ScopedPlatform>(*machine_);
    }

    void TearDown() override {
        bound_.reset();
        machine_.reset();
        if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
    }

    lab::LabMachine& machine() { return *machine_; }
    const std::string& dir() const { return dir_; }

    // Reads lab.json, lets `edit` change it, and writes it back.
    void editLab(const std::function<void(nlohmann::json&)>& edit) {
        const std::string path = dir_ + "/lab.json";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json j = nlohmann::json::parse(text.str());
        edit(j);
        std::ofstream(path, std::ios::trunc) << j.dump(2);
    }

    void addFault(nlohmann::json fault) {
        editLab([&](nlohmann::json& j) { j["faults"].push_back(std::move(fault)); });
    }

    // Binds `p` (a forwarding fake around the lab) instead of the lab itself.
    void bindInstead(platform::Platform& p) {
        bound_.reset();
        bound_ = std::make_unique<platform::ScopedPlatform>(p);
    }

private:
    std::string dir_;
    int labs_ = 0;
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

}  // namespace orlix::engine::test
