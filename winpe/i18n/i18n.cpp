/*
 * Keeps the texts of both languages in one static catalog and answers every lookup from it.
 * SetLanguage reduces the caller's code to one of the two languages held here and stores it as the
 * current one, which T then uses to find a text by key. Texts bypasses the current language and
 * lists what one language really holds, which the font choice needs before the window exists.
 */
#include "winpe/i18n/i18n.h"

#include "internal/base/text.h"
#include "internal/i18n/catalog.h"

namespace orlix::winpe::i18n {

namespace {

// Built once, on first use, and only read afterwards; a missing text falls back to
// English.
orlix::i18n::TextCatalog& catalog() {
    // Both lists use the same keys, and a text must keep the same placeholders in the same order
    // in both, because callers pass one set of arguments whatever the language:
    // "completion.countdown" takes one %d, "power.failed" a %s and then a %v. The console view and
    // the completion page share some of these texts, so a changed placeholder has to be followed
    // in both. A key added to the English list alone shows English in a Chinese window. New
    // Chinese characters also join the set that the font must be able to draw.
    static orlix::i18n::TextCatalog texts(
        orlix::i18n::TextCatalog::Languages{
            {"en",
             {
                 {"window.title", "Orlix"},
                 {"task.path_empty", "Task path is empty. Start with -task <path>."},
                 {"task.loading", "Loading WinPE task"},
                 {"task.executing_disk", "Executing disk task"},
                 {"task.completed", "Completed"},
                 {"task.failed", "Failed"},
                 {"task.preparing", "Preparing disk task"},
                 {"power.in_progress", "%s in progress..."},
                 {"power.shutdown", "Shutdown"},
                 {"power.restart", "Restart"},
                 {"power.failed", "%s failed: %v"},
                 {"power.pending", "%s command sent. If the system does not respond, retry or %s manually."},
                 {"progress.main_title", "Executing disk task, elapsed %ds"},
                 {"progress.current_step", "Current step"},
                 {"progress.total", "Total"},
                 {"progress.tip.running", "Operation is in progress. Do not power off or restart."},
                 {"progress.tip.failed", "Disk task failed. Check the error message."},
                 {"progress.tip.done", "Disk task completed. Preparing to return to the system."},
                 {"completion.title", "Operation completed"},
                 {"completion.countdown",
                  "The system will restart in %d seconds. You can restart now or shut down manually."},
                 {"completion.restart_now", "Restart now"},
                 {"completion.shutdown", "Shut down"},
                 {"completion.restart_tip", "The new partition layout takes effect after restart."},
                 {"stage.loading_task", "Loading WinPE task"},
                 {"stage.validating_environment", "Validating WinPE environment"},
                 {"stage.building_plan", "Building system expansion plan"},
                 {"stage.executing_plan", "Executing system expansion plan"},
                 {"stage.completed", "Task completed"},
                 {"stage.failed", "Task failed"},
                 {"stage.requires_winpe", "System expansion requires WinPE"},
                 {"step.shrink_source_partition", "Shrinking source partition"},
                 {"step.move_partition_left", "Moving partition left"},
                 {"step.move_partition_right", "Moving partition right"},
                 {"step.extend_target_partition", "Extending target partition"},
                 {"step.migrate_source_partition_files", "Migrating source partition files"},
                 {"step.delete_source_partition", "Deleting source partition"},
             }},
            {"zh",
             {
                 {"window.title", "Orlix"},
                 {"task.path_empty", "任务路径为空，请使用 -task <path> 启动"},
                 {"task.loading", "正在加载 WinPE 任务"},
                 {"task.executing_disk", "正在执行磁盘任务"},
                 {"task.completed", "执行完成"},
                 {"task.failed", "执行失败"},
                 {"task.preparing", "正在准备磁盘任务"},
                 {"power.in_progress", "正在%s..."},
                 {"power.shutdown", "关机"},
                 {"power.restart", "重启"},
                 {"power.failed", "%s失败: %v"},
                 {"power.pending", "%s命令已发送，如系统没有响应，请重试或手动%s"},
                 {"progress.main_title", "正在执行磁盘任务，已耗时%ds"},
                 {"progress.current_step", "当前步骤进度"},
                 {"progress.total", "总进度"},
                 {"progress.tip.running", "操作正在进行中，请勿中断电源或重启系统"},
                 {"progress.tip.failed", "磁盘任务执行失败，请查看错误信息"},
                 {"progress.tip.done", "磁盘任务执行完成，正在准备返回系统"},
                 {"completion.title", "操作已完成"},
                 {"completion.countdown", "系统将在 %d 秒后自动重启，您也可以选择立即重启或手动关机"},
                 {"completion.restart_now", "立即重启"},
                 {"completion.shutdown", "关机"},
                 {"completion.restart_tip", "重启后，新的分区配置将完全生效"},
                 {"stage.loading_task", "正在加载 WinPE 任务"},
                 {"stage.validating_environment", "正在验证 WinPE 环境"},
                 {"stage.building_plan", "正在生成系统盘扩容计划"},
                 {"stage.executing_plan", "正在执行系统盘扩容计划"},
                 {"stage.completed", "执行完成"},
                 {"stage.failed", "执行失败"},
                 {"stage.requires_winpe", "系统盘扩容需要在 WinPE 中执行"},
                 {"step.shrink_source_partition", "正在压缩来源分区"},
                 {"step.move_partition_left", "正在左移分区"},
                 {"step.move_partition_right", "正在右移分区"},
                 {"step.extend_target_partition", "正在扩展目标分区"},
                 {"step.migrate_source_partition_files", "正在迁移来源分区文件"},
                 {"step.delete_source_partition", "正在删除来源分区"},
             }},
        },
        {"en"});
    // The reference is not const because SetLanguage changes the current language inside this
    // object. The language initialises it in a thread-safe way when several threads make the first
    // call together.
    return texts;
}

}  // namespace

// " zh_CN " becomes "zh-cn" and gives "zh"; "Simplified Chinese" gives "zh" through the second
// test; "fr" and an empty string give "en". No input is rejected.
std::string NormalizeLanguage(std::string_view language) {
    // Trimming has to come before the prefix test, since a leading blank would defeat it, and
    // lower-casing lets "ZH" and "Chinese" match the lower-case patterns.
    std::string lang = asciiLower(trimSpace(language));
    for (char& c : lang) {
        if (c == '_') c = '-';
    }
    if (lang.starts_with("zh") || lang.find("chinese") != std::string::npos) return "zh";
    return "en";
}

// Call this before the texts are looked up for display: strings that T has already returned keep
// their old language.
void SetLanguage(std::string_view language) { catalog().setLanguage(NormalizeLanguage(language)); }

// The result is the caller's own copy, so a later SetLanguage does not change it.
std::string CurrentLanguage() { return catalog().language(); }

// A mistyped key raises no error: it comes back as the visible text.
std::string T(std::string_view key) { return catalog().text(key); }

// The code is not normalized here, so pass "en" or "zh"; "zh_CN" would find nothing.
std::vector<std::string_view> Texts(std::string_view language) { return catalog().texts(language); }

}  // namespace orlix::winpe::i18n
