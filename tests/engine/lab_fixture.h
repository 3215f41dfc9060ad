// The shared disk lab (tests/lab_fixture.h) as a gtest fixture for engine
// tests: one lab at a time, made by makeLab and bound until the next one or
// the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tests/lab_fixture.h"

namespace orlix::engine::test {

using testlab::ForwardingPlatform;

class LabTest : public ::testing::Test {
protected:
    // Creates the lab and binds it; fails the test on a recipe error.
    void makeLab(std::string_view recipe) {
        lab_.reset();
        lab_.emplace(recipe, "engine");
        ASSERT_TRUE(lab_->ok());
        dir_ = lab_->dir().string();
    }

    void TearDown() override { lab_.reset(); }

    lab::LabMachine& machine() { return lab_->machine(); }
    const std::string& dir() const { return dir_; }
    void editLab(const std::function<void(nlohmann::json&)>& edit) { lab_->editLab(edit); }
    void addFault(nlohmann::json fault) { lab_->addFault(std::move(fault)); }
    void bindInstead(platform::Platform& p) { lab_->bindInstead(p); }

private:
    std::optional<testlab::Lab> lab_;
    std::string dir_;
};

}  // namespace orlix::engine::test
