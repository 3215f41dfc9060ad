/*
 * Feeds ready-made argument lists to the readers of the task path, the language and the lab path,
 * and compares the string each returns. The task and language checks run from tables whose entry
 * name is printed on a mismatch; the lab path uses single calls. A path that was not given comes
 * back as an empty string, while the language falls back to "en".
 */
#include "winpe/command_line.h"

#include <gtest/gtest.h>

namespace orlix::winpe {
namespace {
namespace ORLIX_UNITY_ID {

using Args = std::vector<std::string>;

// The name matches in any case, and outer spaces go before outer quotes, so spaces inside the
// quotes survive. An empty joined value is still a match: {"-task=", "-task", "b"} gives "", not
// "b".
TEST(ParseTaskPath, Forms) {
    struct Case {
        const char* name;
        Args args;
        const char* want;
    } cases[] = {
        {"none", {}, ""},
        {"separate", {"-task", "C:\\t.json"}, "C:\\t.json"},
        {"joined", {"-task=C:\\t.json"}, "C:\\t.json"},
        {"joined, quoted, capitals", {"-TASK=\"C:\\My Tasks\\t.json\""}, "C:\\My Tasks\\t.json"},
        {"separate, any case, quoted", {"-TaSk", "\"C:\\My Tasks\\t.json\""}, "C:\\My Tasks\\t.json"},
        {"option padded with spaces", {"  -task  ", "  x.json  "}, "x.json"},
        {"joined value trimmed", {" -task=  x.json "}, "x.json"},
        {"every surrounding quote goes", {"-task", "\"\"x.json\"\"\""}, "x.json"},
        {"quotes only", {"-task", "\"\""}, ""},
        {"inner quote stays", {"-task", "a\"b"}, "a\"b"},
        {"spaces inside quotes stay", {"-task", "\" x.json \""}, " x.json "},
        {"next argument taken whatever it is", {"-task", "-lang"}, "-lang"},
        {"first match wins", {"-task=a", "-task", "b"}, "a"},
        {"name last: passed over", {"-lang", "zh", "-task"}, ""},
        {"name last after a match elsewhere", {"-task=a", "-task"}, "a"},
        {"empty joined value", {"-task=", "-task", "b"}, ""},
        {"prefix only matches whole name", {"-taskfile", "x"}, ""},
        {"lang joined is not task", {"-lang=zh", "other"}, ""},
        {"UTF-8 path", {"-task", "D:\\任务\\t.json"}, "D:\\任务\\t.json"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTaskPath(c.args), c.want) << c.name;
}

// Arguments are looked at one by one without skipping another option's value, so {"-task",
// "-lang=zh"} yields "zh". A bare -lang at the end has no value and leaves the default.
TEST(ParseLanguage, Forms) {
    struct Case {
        const char* name;
        Args args;
        const char* want;
    } cases[] = {
        {"none", {}, "en"},
        {"last argument ignored", {"-task", "x", "-lang"}, "en"},
        {"zh_CN", {"-lang", "zh_CN"}, "zh"},
        {"ZH joined", {"-LANG=ZH"}, "zh"},
        {"zh-TW", {"-lang=zh-TW"}, "zh"},
        {"Chinese quoted", {"-Lang", "\"Chinese\""}, "zh"},
        {"other", {"-lang", "fr"}, "en"},
        {"empty", {"-lang", ""}, "en"},
        {"empty joined", {"-lang="}, "en"},
        {"first match wins", {"-lang=en", "-lang=zh"}, "en"},
        {"task value is not a language", {"-task", "-lang=zh"}, "zh"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLanguage(c.args), c.want) << c.name;
}

// In the last check -lab is the final argument, so it has no value to take and the path stays
// empty.
TEST(ParseLabPath, Forms) {
    EXPECT_EQ(parseLabPath({}), "");
    EXPECT_EQ(parseLabPath({"-task", "t.json", "-lab", "/tmp/lab one"}), "/tmp/lab one");
    EXPECT_EQ(parseLabPath({"-LAB=\"C:\\labs\\a\""}), "C:\\labs\\a");
    EXPECT_EQ(parseLabPath({"-task", "-lab"}), "");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe
