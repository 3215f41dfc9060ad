/*
 * Checks how the progress words of a task become the English or Chinese line shown to the user.
 * Known messages and step types are looked up without regard to case or outer whitespace, and
 * taskProgressMessage combines those lookups with the raw fields of a record to pick one line.
 * Most tables run once per language, switching the shared i18n setting, so the fixture has to put
 * English back after each test.
 */
#include "winpe/progress_localization.h"

#include <gtest/gtest.h>

#include "winpe/i18n/i18n.h"

namespace orlix::winpe {
namespace {
namespace ORLIX_UNITY_ID {

class ProgressLocalization : public ::testing::Test {
protected:
    // LocalizeMessageTrimsWhatItDoesNotKnow expects English without setting it, so a test that
    // ends in Chinese must not leave that behind.
    void TearDown() override { i18n::SetLanguage("en"); }
};

// Both short stage names and full English sentences are keys, and several keys lead to one text:
// "COMPLETED" and "WinPE task completed" both give "Task completed". The whole trimmed text has to
// match, so "failed: disk busy" is not found although "failed" is.
TEST_F(ProgressLocalization, KnownMessages) {
    struct Case {
        const char* message;
        const char* en;  // empty: not found
        const char* zh;
    } cases[] = {
        {"failed", "Task failed", "执行失败"},
        {"COMPLETED", "Task completed", "执行完成"},
        {"  loading_task\n", "Loading WinPE task", "正在加载 WinPE 任务"},
        {"building_plan", "Building system expansion plan", "正在生成系统盘扩容计划"},
        {"executing_plan", "Executing system expansion plan", "正在执行系统盘扩容计划"},
        {"validating_environment", "Validating WinPE environment", "正在验证 WinPE 环境"},
        {"Loading WinPE task", "Loading WinPE task", "正在加载 WinPE 任务"},
        {"WinPE task completed", "Task completed", "执行完成"},
        {"building operation plan", "Building system expansion plan", "正在生成系统盘扩容计划"},
        {"Executing Operation Plan", "Executing system expansion plan", "正在执行系统盘扩容计划"},
        {"building system expand plan", "Building system expansion plan", "正在生成系统盘扩容计划"},
        {"executing system expand plan", "Executing system expansion plan", "正在执行系统盘扩容计划"},
        {"SYSTEM EXPAND REQUIRES WINPE", "System expansion requires WinPE", "系统盘扩容需要在 WinPE 中执行"},
        {"validating winpe environment", "Validating WinPE environment", "正在验证 WinPE 环境"},
        {"operation requires WinPE", "", ""},  // not in the table
        {"failed: disk busy", "", ""},         // the whole text must match
        {"", "", ""},
        {"   ", "", ""},
        {"executing  plan", "", ""},
    };
    for (const char* lang : {"en", "zh"}) {
        i18n::SetLanguage(lang);
        for (const Case& c : cases) {
            // An empty expectation stands for a failed lookup, which must return false together
            // with an empty text, so one column drives both checks.
            const std::string want = std::string(lang) == "en" ? c.en : c.zh;
            auto [text, found] = translateKnownProgressMessage(c.message);
            EXPECT_EQ(found, !want.empty()) << lang << " " << c.message;
            EXPECT_EQ(text, want) << lang << " " << c.message;
        }
    }
}

// Unlike the plain lookup, this one never drops a message: what it does not know comes back in its
// own words, trimmed at the ends only, so line breaks and indentation inside a longer error are
// kept.
TEST_F(ProgressLocalization, LocalizeMessageTrimsWhatItDoesNotKnow) {
    struct Case {
        const char* message;
        const char* want;
    } cases[] = {
        {"  operation requires WinPE \n", "operation requires WinPE"},
        {" System Expand Requires WinPE ", "System expansion requires WinPE"},
        {"shrink failed:\n  access denied\n", "shrink failed:\n  access denied"},  // joined lines kept
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(localizeProgressMessage(c.message), c.want) << c.message;
}

// An unknown type gives an empty string, not the type itself, which lets a caller move on to its
// next choice. The key is the bare type; the same word with "step." in front is not accepted.
TEST_F(ProgressLocalization, StepTypes) {
    struct Case {
        const char* type;
        const char* en;
        const char* zh;
    } cases[] = {
        {"shrink_source_partition", "Shrinking source partition", "正在压缩来源分区"},
        {"MOVE_PARTITION_LEFT", "Moving partition left", "正在左移分区"},
        {" move_partition_right ", "Moving partition right", "正在右移分区"},
        {"extend_target_partition", "Extending target partition", "正在扩展目标分区"},
        {"migrate_source_partition_files", "Migrating source partition files", "正在迁移来源分区文件"},
        {"delete_source_partition", "Deleting source partition", "正在删除来源分区"},
        {"format_partition", "", ""},
        {"", "", ""},
        {"step.move_partition_left", "", ""},
    };
    for (const char* lang : {"en", "zh"}) {
        i18n::SetLanguage(lang);
        for (const Case& c : cases) {
            EXPECT_EQ(localizeProgressStepType(c.type), std::string(lang) == "en" ? c.en : c.zh)
                << lang << " " << c.type;
        }
    }
}

// Fills the four fields that the cases below vary; the rest of the record keeps its defaults.
models::WinPETaskProgress record(const char* stage, const char* message, const char* type, const char* text) {
    models::WinPETaskProgress p;
    p.Stage = stage;
    p.Message = message;
    p.CurrentStepType = type;
    p.CurrentStepText = text;
    return p;
}

// While the stage is executing_plan, the step type comes first, then the step text, and only then
// the translated stage. In other stages a known stage beats a known message; when neither is
// known, the step type, step text, message and stage are tried in that order. Blank fields are
// passed over and raw ones are trimmed, so " other ", " message ", "unknown", " text " gives
// "text". With nothing left, a general line is shown.
TEST_F(ProgressLocalization, TaskProgressMessageOrder) {
    struct Case {
        const char* name;
        models::WinPETaskProgress record;
        const char* en;
        const char* zh;
    } cases[] = {
        {"executing: step type first", record("executing_plan", "Move partition left", "MOVE_PARTITION_LEFT", "x"),
         "Moving partition left", "正在左移分区"},
        {"executing, any case and padding", record(" Executing_Plan ", "", "delete_source_partition", ""),
         "Deleting source partition", "正在删除来源分区"},
        {"executing: unknown type gives the step text", record("executing_plan", "m", "resize", "  Resize it  "),
         "Resize it", "Resize it"},
        {"executing: no type, no text: stage translated", record("executing_plan", "m", "", "  "),
         "Executing system expansion plan", "正在执行系统盘扩容计划"},
        {"stage translated", record("building_plan", "Building operation plan", "", ""),
         "Building system expansion plan", "正在生成系统盘扩容计划"},
        {"message translated when stage is not", record("preflight", "validating winpe environment", "", ""),
         "Validating WinPE environment", "正在验证 WinPE 环境"},
        {"stage wins over message", record("completed", "building_plan", "", ""), "Task completed", "执行完成"},
        {"step type outside executing", record("other", "m", "extend_target_partition", "t"),
         "Extending target partition", "正在扩展目标分区"},
        {"step text", record(" other ", " message ", "unknown", " text "), "text", "text"},
        {"message", record("other", " message ", "", ""), "message", "message"},
        {"stage", record(" custom_stage ", "", "", ""), "custom_stage", "custom_stage"},
        {"all empty", record("", "", "", ""), "Executing disk task", "正在执行磁盘任务"},
        {"all blank", record(" ", "\t", "\n", " "), "Executing disk task", "正在执行磁盘任务"},
    };
    for (const char* lang : {"en", "zh"}) {
        i18n::SetLanguage(lang);
        for (const Case& c : cases) {
            // Untranslated fields read the same in both languages, which is why several rows
            // repeat one text in both columns.
            EXPECT_EQ(taskProgressMessage(c.record), std::string(lang) == "en" ? c.en : c.zh) << lang << " " << c.name;
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe
