// A copy step between two lab files that the host makes itself must answer
// what the same step through the caller's buffer answers: the same chunks,
// the same bytes, and at a full or locked volume the same error on the same
// side, with the same bytes left behind and the same free space.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::CopySide;
using platform::CreateMode;

enum class Way { Host, Buffer };

struct Outcome {
    std::vector<size_t> chunks;
    std::string error;  // "" when the copy reached the source's end
    CopySide side = CopySide::Read;
    std::string target;  // the bytes at the target afterwards
    uint64_t freeAfter = 0;
    bool operator==(const Outcome&) const = default;
};

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class FilesCopy : public LabTest {
protected:
    platform::FileSystem& fs() { return platform::platform().files(); }

    void put(const std::string& path, const std::string& bytes) {
        auto f = fs().create(path, CreateMode::Exclusive);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE((*f)->write(std::as_bytes(std::span(bytes))));
        ASSERT_TRUE((*f)->close());
    }

    // Leaves `bytes` free on C: by raising its recorded used bytes.
    void leaveFreeOnC(uint64_t bytes) {
        const uint64_t free = *fs().freeSpace("C:\\");
        editLab([&](nlohmann::json& j) {
            for (auto& v : j["volumes"])
                if (v["driveLetter"] == "C") v["usedBytes"] = v["usedBytes"].get<uint64_t>() + free - bytes;
        });
        reopen();
    }

    // Copies E:\src.bin to C:\dst.bin step by step through `buffer` bytes;
    // `beforeCopy` runs once the target is open.
    Outcome copy(Way way, size_t bufferSize, const std::function<void()>& beforeCopy) {
        Outcome out;
        auto source = fs().openRead("E:\\src.bin");
        auto target = fs().create("C:\\dst.bin", CreateMode::Exclusive);
        if (!source || !target) {
            ADD_FAILURE() << "open";
            return out;
        }
        beforeCopy();
        std::vector<std::byte> buffer(bufferSize);
        for (;;) {
            auto n = way == Way::Host ? (*target)->copyFrom(**source, buffer)
                                      : (*target)->platform::WritableFile::copyFrom(**source, buffer);
            if (!n) {
                out.error = n.error().error.text();
                out.side = n.error().side;
                break;
            }
            if (*n == 0) break;
            out.chunks.push_back(*n);
        }
        target->reset();
        unlock_.reset();
        out.target = readFileBytes(*machine().hostPath("C:\\dst.bin"));
        out.freeAfter = *fs().freeSpace("C:\\");
        return out;
    }

    std::unique_ptr<platform::VolumeDevice> unlock_;
};

TEST_F(FilesCopy, HostCopyAnswersAsACopyThroughTheBuffer) {
    struct Case {
        const char* name;
        size_t size, buffer;
        uint64_t freeOnC;  // 0: as the lab has it
        bool lockC;
        std::vector<size_t> chunks;
        std::string error;
    };
    const Case cases[] = {
        {"chunks of the buffer", 10000, 4096, 0, false, {4096, 4096, 1808}, ""},
        {"an empty source", 0, 4096, 0, false, {}, ""},
        {"one byte at a time", 3, 1, 0, false, {1, 1, 1}, ""},
        {"the volume fills", 10000, 4096, 6000, false, {4096},
         "WriteFile C:\\dst.bin: There is not enough space on the disk. (112)"},
        {"the volume is locked", 10000, 4096, 0, true, {}, "WriteFile C:\\dst.bin: Access is denied. (5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcomes[2];
        for (Way way : {Way::Host, Way::Buffer}) {
            makeLab(shippedRecipe("free_space"));
            if (c.freeOnC) leaveFreeOnC(c.freeOnC);
            const std::string bytes = pattern(c.size);
            put("E:\\src.bin", bytes);
            Outcome o = copy(way, c.buffer, [&] {
                if (!c.lockC) return;
                auto volume = platform::platform().devices().openVolume("\\\\.\\C:");
                ASSERT_TRUE(volume && (*volume)->lock());
                unlock_ = std::move(*volume);
            });
            EXPECT_EQ(o.chunks, c.chunks);
            EXPECT_EQ(o.error, c.error);
            if (!c.error.empty()) {
                EXPECT_EQ(o.side, CopySide::Write);
            }
            size_t copied = 0;
            for (size_t n : o.chunks) copied += n;
            EXPECT_EQ(o.target, bytes.substr(0, copied));
            outcomes[way == Way::Host ? 0 : 1] = o;
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
