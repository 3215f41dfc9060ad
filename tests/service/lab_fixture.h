// A disk lab for one test: made from a recipe in a fresh temporary folder and
// bound as the platform for the test's lifetime.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/json_writer.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"

namespace orlix::service::testing {

class PlanningLab {
public:
    // Fails the test (and leaves machine() null) when the lab cannot be made.
    explicit PlanningLab(std::string_view recipe) {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("orlix-plan-" + std::string(info ? info->name() : "lab") + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        if (auto made = lab::createLab(recipe, dir_.string()); !made) {
            ADD_FAILURE() << "createLab: " << made.error().text();
            return;
        }
        auto opened = lab::LabMachine::open(dir_.string());
        if (!opened) {
            ADD_FAILURE() << "open lab: " << opened.error().text();
            return;
        }
        machine_ = std::move(*opened);
        bind_ = std::make_unique<platform::ScopedPlatform>(*machine_);
    }
    ~PlanningLab() {
        bind_.reset();
        machine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PlanningLab(const PlanningLab&) = delete;
    PlanningLab& operator=(const PlanningLab&) = delete;

    lab::LabMachine* machine() const { return machine_.get(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<lab::LabMachine> machine_;
    std::unique_ptr<platform::ScopedPlatform> bind_;
};

template <class T>
std::string indentedJson(const T& v) {
    return toJson(v, JsonStyle::Indented);
}

}  // namespace orlix::service::testing
