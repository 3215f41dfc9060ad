// The partition GUID compared whole and printed in one form, and the result
// fields a partition reference writes.
#include "internal/base/partition_ref.h"

#include <gtest/gtest.h>

#include "internal/base/json_writer.h"

namespace orlix {
namespace {
namespace ORLIX_UNITY_ID {

TEST(PartitionGuid, BracesCaseAndSpaceDoNotCount) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", true},
        {"  {ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}  ", "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", true},
        {"{P1}", " p1 ", true},
        // One brace each side is stripped, no more, and nothing inside them.
        {"{{x}}", " {{X}} ", true},
        {"{{x}}", "{x}", false},
        {"{ x }", "x", false},
        {"{a}", "{b}", false},
        {"", "  ", true},
        {"{}", "", true},
    };
    for (const Case& c : cases) {
        const PartitionGuid a = PartitionGuid::parse(c.a), b = PartitionGuid::parse(c.b);
        EXPECT_EQ(a == b, c.same) << c.a << " | " << c.b;
        EXPECT_EQ(a.key() == b.key(), c.same) << c.a << " | " << c.b;
    }
}

TEST(PartitionGuid, KeepsItsTextAndPrintsOneForm) {
    const PartitionGuid g = PartitionGuid::parse(" {EC000000-0000-4000-8000-00000000000D} ");
    EXPECT_EQ(g.text(), " {EC000000-0000-4000-8000-00000000000D} ");
    EXPECT_EQ(g.key(), "ec000000-0000-4000-8000-00000000000d");
    EXPECT_EQ(g.braced(), "{ec000000-0000-4000-8000-00000000000d}");
    EXPECT_FALSE(g.empty());
    EXPECT_FALSE(PartitionGuid::parse("{ }").empty());  // a space inside the braces is text
    EXPECT_TRUE(PartitionGuid().empty());
    EXPECT_TRUE(PartitionGuid::parse(" ").empty());
}

TEST(PartitionRef, ResultFieldsInOrder) {
    PartitionRef ref;
    ref.Disk = DiskRef{"{d}", "", 1, 512, std::nullopt};
    ref.GUID = PartitionGuid::parse("{P}");
    auto json = [](const PartitionRef& r) {
        JsonWriter w;
        w.beginObject();
        writePartitionRefFields(w, r);
        w.endObject();
        return std::move(w).str();
    };
    // Absent numbers read 0, the GUID is written as it was given, an empty
    // disk path is left out.
    EXPECT_EQ(json(ref), R"({"diskID":"{d}","diskSize":1,"diskSectorSize":512,"diskNumber":0,"partitionNumber":0,)"
                         R"("partitionGUID":"{P}","originalOffset":0,"originalSize":0})");
    ref.Disk.Path = "p";
    ref.Disk.Number = 2;
    ref.Number = 3;
    ref.Offset = 4;
    ref.Size = 5;
    EXPECT_EQ(json(ref), R"({"diskID":"{d}","diskPath":"p","diskSize":1,"diskSectorSize":512,"diskNumber":2,)"
                         R"("partitionNumber":3,"partitionGUID":"{P}","originalOffset":4,"originalSize":5})");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix
