// orlix-lab adopt's refusals: each names what is wrong and where, and no
// lab.json is written. The successful path runs end to end in
// tests/e2e/ntfs_test.cpp.
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/lab/adopt_lab.h"
#include "internal/platform/lab/lab_config.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

// Lower case and without braces. The same string goes to sfdisk as the partition's uuid, into the
// volumes JSON, and into the comparison with the loaded config.
constexpr const char* guidData = "f5200000-0000-4000-8000-00000000000d";

class Adopt : public LabTest {
protected:
    // A 32 MiB image partitioned by sfdisk: an EFI partition and a data
    // partition (no file systems).
    std::string gptImage() {
        // The suffix is added to the folder's path itself, so the image lies beside that folder
        // and not in it.
        const std::string image = freshDir("images") + ".gpt.img";
        // sfdisk reads sizes without a unit as sectors of 512 bytes: 4096 is 2 MiB and 16384 is 8
        // MiB. Only the data partition gets a fixed uuid, since it alone is looked up by GUID.
        ToolRun made = runTool("truncate -s 32M " + image + " && printf 'label: gpt\\nsize=4096, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\nsize=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" +
                               std::string(guidData) + "\\n' | sfdisk -q " + image);
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_EQ(made.status, 0) << made.output;
        return image;
    }
};

TEST_F(Adopt, RefusalsNameTheProblem) {
    struct Case {
        const char* name;
        bool gpt;
        std::string volumes;
        // A part of the error text, not the whole of it.
        const char* want;
    };
    // Each row should be wrong in one way only. The partitions hold no NTFS to measure, so
    // usedBytes is given wherever its absence would be a second mistake. The doubled letter sits
    // on two different partitions, number 1 and the GUID of number 2, so only the letter clashes.
    const Case cases[] = {
        {"an image without a GPT", false, R"({ "volumes": [] })", "no valid GPT"},
        {"a partition number that is not there", true,
         R"({ "volumes": [ { "partition": 3, "letter": "D", "usedBytes": "1MiB" } ] })",
         "volumes file volumes[0]: disk 0 has no partition number 3 (it has 2)"},
        {"a partition GUID that is not there", true,
         R"({ "volumes": [ { "partitionGuid": "{f5200000-0000-4000-8000-0000000000ff}", "usedBytes": "1MiB" } ] })",
         "disk 0 has no partition {f5200000-0000-4000-8000-0000000000ff}"},
        {"a disk that is not there", true,
         R"({ "volumes": [ { "disk": 1, "partition": 1, "usedBytes": "1MiB" } ] })", "volumes[0].disk: there is no disk 1"},
        {"both a number and a GUID", true,
         format(R"({ "volumes": [ { "partition": 2, "partitionGuid": "%s" } ] })", guidData),
         "name the partition by \"partition\" (its number) or \"partitionGuid\""},
        {"a letter used twice", true,
         format(R"({ "volumes": [ { "partition": 1, "letter": "D", "usedBytes": "1MiB" },
                                  { "partitionGuid": "%s", "letter": "D", "usedBytes": "1MiB" } ] })",
                guidData),
         "volumes[1].letter: D: is used twice"},
        {"used bytes of a partition without NTFS", true, R"({ "volumes": [ { "partition": 2, "letter": "D" } ] })",
         "volumes[0].usedBytes: is required"},
        {"used bytes read from NTFS that is not there", true,
         R"({ "volumes": [ { "partition": 2, "letter": "D", "usedBytes": "ntfs" } ] })", "holds no NTFS"},
        {"a bad drive letter", true, R"({ "volumes": [ { "partition": 2, "letter": "X", "usedBytes": "1MiB" } ] })",
         "X: is the WinPE RAM drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image;
        if (c.gpt) {
            image = gptImage();
        } else {
            // 8 MiB of zeros: large enough for a partition table, but with none in it.
            image = freshDir("images") + ".zero.img";
            ASSERT_EQ(runTool("truncate -s 8M " + image).status, 0);
        }
        // A new folder for each case, so that a lab.json found below can only come from this call.
        const std::string dir = freshDir();
        auto adopted = adoptLab({image}, c.volumes, dir);
        ASSERT_FALSE(adopted);
        EXPECT_NE(adopted.error().text().find(c.want), std::string::npos) << adopted.error().text();
        EXPECT_FALSE(std::filesystem::exists(dir + "/lab.json"));
    }
}

// Only the data partition is named in the volumes, and the EFI partition next to it gets no volume
// entry.
TEST_F(Adopt, KeepsTheImagesBytesAndTheirPartitions) {
    const std::string image = gptImage();
    const std::string dir = freshDir();
    auto adopted = adoptLab({image}, format(R"({ "volumes": [ { "partitionGuid": "%s", "letter": "D", "usedBytes": "2MiB" } ] })", guidData), dir);
    ASSERT_TRUE(adopted) << adopted.error().text();
    EXPECT_EQ(readFileBytes(dir + "/disks/disk0.img"), readFileBytes(image));
    LabConfig config = *loadLabConfig(dir);
    ASSERT_EQ(config.volumes.size(), 1u);
    EXPECT_EQ(config.volumes[0].partitionGuid, guidData);
    // 2u << 20 is 2097152, the "2MiB" of the volumes text in bytes.
    EXPECT_EQ(config.volumes[0].usedBytes, 2u << 20);
    EXPECT_EQ(config.volumes[0].driveLetter, "D");
    EXPECT_TRUE(verifyLab(dir));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
