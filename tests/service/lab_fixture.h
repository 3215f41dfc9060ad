// The shared disk lab (tests/lab_fixture.h) as the planning tests use it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json_writer.h"
#include "internal/engine/v1/msft_partition.h"
#include "tests/lab_fixture.h"

namespace orlix::service::testing {

using testlab::ForwardingPlatform;

class PlanningLab : public testlab::Lab {
public:
    explicit PlanningLab(std::string_view recipe) : Lab(recipe, "plan") {}
    // Null when the lab could not be made (the test has failed then).
    lab::LabMachine* machine() const { return ok() ? &Lab::machine() : nullptr; }
};

// The partition with `guid` on disk 0 as the provider shows it now; a failed
// test and an empty record when there is none.
inline engine::MSFTPartitionInfo livePartition(std::string_view guid) {
    auto parts = engine::QueryPartitionsByDiskNumber(0);
    EXPECT_TRUE(parts);
    if (parts)
        for (const auto& p : *parts)
            if (p.Guid == guid) return p;
    ADD_FAILURE() << "no " << guid;
    return {};
}

template <class T>
std::string indentedJson(const T& v) {
    return toJson(v, JsonStyle::Indented);
}

}  // namespace orlix::service::testing
