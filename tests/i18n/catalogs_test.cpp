/*
 * Checks two text catalogs that live for the whole process, the window's in winpe::i18n and the
 * step names' in i18n, and the TextCatalog class on its own. Each of the two keeps its own current
 * language, which SetLanguage changes and T reads, so the fixture puts both back after a test.
 * kWindowTexts is the reference for the window catalog: one test looks up its keys in both
 * languages, another compares the full list of texts. The TextCatalog tests build their own
 * instances and need no fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/i18n/catalog.h"
#include "internal/i18n/i18n.h"
#include "winpe/i18n/i18n.h"

namespace orlix {
namespace {
namespace ORLIX_UNITY_ID {

// Every test leaves both catalogs in English, as the program starts.
class Catalogs : public ::testing::Test {
protected:
    // The languages are process-wide, so one left at "zh" would reach the next test, and the check
    // of the starting language in WindowCatalogInBothLanguages would fail. TearDown also runs
    // after a failed assertion.
    void TearDown() override {
        winpe::i18n::SetLanguage("en");
        i18n::SetLanguage("en");
    }
};

// Case and surrounding blanks do not matter. A code counts as Chinese when it begins with "zh" or
// contains the whole word "chinese", so "x-zh" and "chines" do not. Anything else, the empty
// string included, becomes "en" and not an error.
TEST_F(Catalogs, NormalizeLanguage) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"zh", "zh"},
        {"zh_CN", "zh"},
        {"ZH", "zh"},
        {"zh-TW", "zh"},
        {"Chinese", "zh"},
        {"  zh-hans\t", "zh"},
        {"Simplified Chinese", "zh"},
        {"CHINESE", "zh"},
        {"zh\u3000", "zh"},
        {"en", "en"},
        {"EN-us", "en"},
        {"", "en"},
        {"   ", "en"},
        {"fr", "en"},
        {"z", "en"},
        {"x-zh", "en"},
        {"chines", "en"},
    };
    for (const Case& c : cases) EXPECT_EQ(winpe::i18n::NormalizeLanguage(c.in), c.want) << c.in;
}

// The whole window catalog, as the window shows it.
struct WindowText {
    const char* key;
    const char* en;
    const char* zh;
};
// Must match the catalog row for row: WindowCatalogListsTheTextsOfOneLanguage compares complete
// lists, so a text added to the catalog needs a row here. Placeholders such as %s and %d are
// compared unfilled, as T returns them, and they stand in the same order in both languages because
// the arguments are filled in by position.
const WindowText kWindowTexts[] = {
    {"window.title", "Orlix", "Orlix"},
    {"task.path_empty", "Task path is empty. Start with -task <path>.", "任务路径为空，请使用 -task <path> 启动"},
    {"task.loading", "Loading WinPE task", "正在加载 WinPE 任务"},
    {"task.executing_disk", "Executing disk task", "正在执行磁盘任务"},
    {"task.completed", "Completed", "执行完成"},
    {"task.failed", "Failed", "执行失败"},
    {"task.preparing", "Preparing disk task", "正在准备磁盘任务"},
    {"power.in_progress", "%s in progress...", "正在%s..."},
    {"power.shutdown", "Shutdown", "关机"},
    {"power.restart", "Restart", "重启"},
    {"power.failed", "%s failed: %v", "%s失败: %v"},
    {"power.pending", "%s command sent. If the system does not respond, retry or %s manually.",
     "%s命令已发送，如系统没有响应，请重试或手动%s"},
    {"progress.main_title", "Executing disk task, elapsed %ds", "正在执行磁盘任务，已耗时%ds"},
    {"progress.current_step", "Current step", "当前步骤进度"},
    {"progress.total", "Total", "总进度"},
    {"progress.tip.running", "Operation is in progress. Do not power off or restart.",
     "操作正在进行中，请勿中断电源或重启系统"},
    {"progress.tip.failed", "Disk task failed. Check the error message.", "磁盘任务执行失败，请查看错误信息"},
    {"progress.tip.done", "Disk task completed. Preparing to return to the system.",
     "磁盘任务执行完成，正在准备返回系统"},
    {"completion.title", "Operation completed", "操作已完成"},
    {"completion.countdown", "The system will restart in %d seconds. You can restart now or shut down manually.",
     "系统将在 %d 秒后自动重启，您也可以选择立即重启或手动关机"},
    {"completion.restart_now", "Restart now", "立即重启"},
    {"completion.shutdown", "Shut down", "关机"},
    {"completion.restart_tip", "The new partition layout takes effect after restart.",
     "重启后，新的分区配置将完全生效"},
    {"stage.loading_task", "Loading WinPE task", "正在加载 WinPE 任务"},
    {"stage.validating_environment", "Validating WinPE environment", "正在验证 WinPE 环境"},
    {"stage.building_plan", "Building system expansion plan", "正在生成系统盘扩容计划"},
    {"stage.executing_plan", "Executing system expansion plan", "正在执行系统盘扩容计划"},
    {"stage.completed", "Task completed", "执行完成"},
    {"stage.failed", "Task failed", "执行失败"},
    {"stage.requires_winpe", "System expansion requires WinPE", "系统盘扩容需要在 WinPE 中执行"},
    {"step.shrink_source_partition", "Shrinking source partition", "正在压缩来源分区"},
    {"step.move_partition_left", "Moving partition left", "正在左移分区"},
    {"step.move_partition_right", "Moving partition right", "正在右移分区"},
    {"step.extend_target_partition", "Extending target partition", "正在扩展目标分区"},
    {"step.migrate_source_partition_files", "Migrating source partition files", "正在迁移来源分区文件"},
    {"step.delete_source_partition", "Deleting source partition", "正在删除来源分区"},
};

TEST_F(Catalogs, WindowCatalogInBothLanguages) {
    EXPECT_EQ(winpe::i18n::CurrentLanguage(), "en");  // the starting language
    for (const WindowText& t : kWindowTexts) EXPECT_EQ(winpe::i18n::T(t.key), t.en) << t.key;
    // A regional code goes in and the plain "zh" comes out, so the code is normalised when it is
    // set.
    winpe::i18n::SetLanguage("zh_CN");
    EXPECT_EQ(winpe::i18n::CurrentLanguage(), "zh");
    for (const WindowText& t : kWindowTexts) EXPECT_EQ(winpe::i18n::T(t.key), t.zh) << t.key;
    // An unknown code is stored normalised, so it reads English.
    winpe::i18n::SetLanguage("de");
    EXPECT_EQ(winpe::i18n::CurrentLanguage(), "en");
    EXPECT_EQ(winpe::i18n::T("task.failed"), "Failed");
}

// The texts a font must be able to draw: exactly the catalog's own texts of
// one language, whatever language is current.
TEST_F(Catalogs, WindowCatalogListsTheTextsOfOneLanguage) {
    // With Chinese current, the "en" round of the loop would fail if Texts followed the current
    // language instead of its argument.
    winpe::i18n::SetLanguage("zh");
    for (const char* lang : {"en", "zh"}) {
        // A multiset, because different keys may share a text: "Loading WinPE task" belongs to
        // both task.loading and stage.loading_task. A plain set would hide a missing or doubled
        // one.
        std::multiset<std::string> want;
        for (const WindowText& t : kWindowTexts) want.emplace(std::string_view(lang) == "en" ? t.en : t.zh);
        std::multiset<std::string> got;
        for (std::string_view text : winpe::i18n::Texts(lang)) got.emplace(text);
        EXPECT_EQ(got, want) << lang;
    }
    // Texts takes the code as given. Unlike SetLanguage it does not turn an unknown one into
    // English, so the list is empty.
    EXPECT_TRUE(winpe::i18n::Texts("fr").empty());
    EXPECT_TRUE(winpe::i18n::Texts("").empty());
}

// Showing the key keeps a missing text visible on screen. The empty key follows the same rule and
// gives an empty string.
TEST_F(Catalogs, WindowCatalogUnknownKeyIsTheKey) {
    for (const char* lang : {"en", "zh"}) {
        winpe::i18n::SetLanguage(lang);
        EXPECT_EQ(winpe::i18n::T("no.such.key"), "no.such.key") << lang;
        EXPECT_EQ(winpe::i18n::T(""), "") << lang;
    }
}

// Both catalogs use these six keys, but with different words: "Shrink source partition" here,
// "Shrinking source partition" in the window. A lookup that went to the wrong catalog would
// therefore show.
TEST_F(Catalogs, StepCatalogStaysEnglish) {
    struct Case {
        const char* key;
        const char* en;
        const char* zh;
    } cases[] = {
        {"step.shrink_source_partition", "Shrink source partition", "压缩来源分区"},
        {"step.move_partition_left", "Move partition left", "左移分区"},
        {"step.move_partition_right", "Move partition right", "右移分区"},
        {"step.extend_target_partition", "Extend target partition", "扩展目标分区"},
        {"step.migrate_source_partition_files", "Migrate source partition files", "迁移来源分区文件"},
        {"step.delete_source_partition", "Delete source partition", "删除来源分区"},
    };
    // The window's language does not reach the step catalog.
    winpe::i18n::SetLanguage("zh");
    EXPECT_EQ(i18n::CurrentLanguage(), "en");
    for (const Case& c : cases) EXPECT_EQ(i18n::T(c.key), c.en) << c.key;
    i18n::SetLanguage("zh");
    for (const Case& c : cases) EXPECT_EQ(i18n::T(c.key), c.zh) << c.key;
    // A language without texts falls back to Chinese before English.
    i18n::SetLanguage("fr");
    for (const Case& c : cases) EXPECT_EQ(i18n::T(c.key), c.zh) << c.key;
    EXPECT_EQ(i18n::T("step.unknown"), "step.unknown");
}

TEST(TextCatalog, FallbackOrders) {
    // The keys are named after what they hold: in both languages, in one only, empty in Chinese,
    // or empty in both.
    const i18n::TextCatalog::Languages texts = {
        {"en", {{"both", "en both"}, {"en_only", "en only"}, {"empty_zh", "en text"}, {"empty_all", ""}}},
        {"zh", {{"both", "zh both"}, {"zh_only", "zh only"}, {"empty_zh", ""}, {"empty_all", ""}}},
    };
    // The second argument lists the languages to try, in order, after the current one. For
    // "zh_only" with "en" current, window finds nothing in English and returns the key, while
    // steps goes on to Chinese and returns "zh only".
    i18n::TextCatalog window(texts, {"en"});
    i18n::TextCatalog steps(texts, {"zh", "en"});

    struct Case {
        const char* language;
        const char* key;
        const char* window;  // current, en, key
        const char* steps;   // current, zh, en, key
    } cases[] = {
        {"zh", "both", "zh both", "zh both"},          {"zh", "en_only", "en only", "en only"},
        {"zh", "empty_zh", "en text", "en text"},  // an empty text counts as missing
        {"zh", "empty_all", "empty_all", "empty_all"}, {"zh", "missing", "missing", "missing"},
        {"en", "zh_only", "zh_only", "zh only"},       {"en", "both", "en both", "en both"},
        {"fr", "both", "en both", "zh both"},          {"fr", "en_only", "en only", "en only"},
    };
    // Both catalogs get the language anew for each row, so the rows do not depend on their order.
    // "fr" has no texts at all and goes straight to the fallbacks.
    for (const Case& c : cases) {
        window.setLanguage(c.language);
        steps.setLanguage(c.language);
        EXPECT_EQ(window.text(c.key), c.window) << c.language << " " << c.key;
        EXPECT_EQ(steps.text(c.key), c.steps) << c.language << " " << c.key;
    }
}

// Four readers look up one key while this thread switches the language 20000 times. A reader may
// see either language, but not a mixture, an empty text or the key.
TEST(TextCatalog, LookupsRaceWithLanguageChanges) {
    // Both languages hold "k", so no moment of a switch can rightly lead to the key itself.
    i18n::TextCatalog catalog({{"en", {{"k", "en"}}}, {"zh", {{"k", "zh"}}}}, {"en"});
    std::vector<std::thread> readers;
    // Atomic because several readers may set it at once.
    std::atomic<bool> bad = false;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                std::string t = catalog.text("k");
                if (t != "en" && t != "zh") bad = true;
            }
        });
    }
    for (int n = 0; n < 20000; ++n) catalog.setLanguage(n % 2 ? "zh" : "en");
    // The readers hold catalog and bad by reference, so they must have ended before bad is judged
    // and the two go out of scope.
    for (std::thread& t : readers) t.join();
    EXPECT_FALSE(bad);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix
