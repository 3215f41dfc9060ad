// A plan step's partition reaches the move, the delete and the file migration
// as one value: the same reference whichever step kind carries it.
#include "internal/service/run/operation_steps.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/base/format.h"
#include "internal/base/json_reader.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::SystemExpandPlanStep;

SystemExpandPlanStep stepFromJson(uint32_t partitionNumber) {
    auto doc = JsonValue::parse(format(R"({"type": "move_partition_right", "diskId": "{disk}",
        "diskPath": "\\\\?\\scsi#disk", "diskNumber": 0, "diskSize": 1000, "diskSectorSize": 4096,
        "partitionNumber": %d, "partitionGuid": " {PART} ", "driveLetter": "D:", "direction": "right",
        "moveOffsetBytes": 4096, "expectedOriginalOffset": 1048576, "expectedOriginalSize": 2097152})",
                                       partitionNumber));
    EXPECT_TRUE(doc) << doc.error().text();
    auto step = SystemExpandPlanStep::readJson(*doc);
    EXPECT_TRUE(step) << step.error().text();
    return *step;
}

TEST(OperationSteps, EveryRequestCarriesTheStepsReference) {
    using Build = std::function<PartitionRef(const SystemExpandPlanStep&)>;
    const struct {
        const char* name;
        Build build;
    } requests[] = {
        {"stable ref", [](const SystemExpandPlanStep& s) { return planStepStableRef(s); }},
        {"move",
         [](const SystemExpandPlanStep& s) { return movePartitionRequestFromStep(s, nullptr, false, {})->Partition; }},
        {"delete", [](const SystemExpandPlanStep& s) { return deletePartitionRequestFromStep(s).Partition; }},
        {"migration", [](const SystemExpandPlanStep& s) { return fileMigrationRequestFromStep(s, {}).Source; }},
    };
    for (uint32_t number : {0u, 3u}) {
        const SystemExpandPlanStep step = stepFromJson(number);
        for (const auto& r : requests) {
            SCOPED_TRACE(format("%s, partition number %d", r.name, number));
            const PartitionRef ref = r.build(step);
            EXPECT_EQ(ref.Disk.ID, "{disk}");
            EXPECT_EQ(ref.Disk.Path, "\\\\?\\scsi#disk");
            EXPECT_EQ(ref.Disk.Size, 1000u);
            EXPECT_EQ(ref.Disk.SectorSize, 4096u);
            EXPECT_EQ(ref.Disk.Number, std::optional<uint32_t>(0));  // always recorded, 0 included
            // 0 means not given.
            EXPECT_EQ(ref.Number, number == 0 ? std::nullopt : std::optional<uint32_t>(number));
            EXPECT_EQ(ref.GUID, PartitionGuid::parse("part"));
            EXPECT_EQ(ref.GUID.text(), " {PART} ");  // written back as it came
            EXPECT_EQ(ref.Offset, 1048576u);
            EXPECT_EQ(ref.Size, 2097152u);
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
