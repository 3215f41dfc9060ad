// The shared disk lab (tests/lab_fixture.h) as the planning tests use it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json_writer.h"
#include "tests/lab_fixture.h"

namespace orlix::service::testing {

using testlab::ForwardingPlatform;

class PlanningLab : public testlab::Lab {
public:
    explicit PlanningLab(std::string_view recipe) : Lab(recipe, "plan") {}
    // Null when the lab could not be made (the test has failed then).
    lab::LabMachine* machine() const { return ok() ? &Lab::machine() : nullptr; }
};

template <class T>
std::string indentedJson(const T& v) {
    return toJson(v, JsonStyle::Indented);
}

}  // namespace orlix::service::testing
