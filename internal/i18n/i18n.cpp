/*
 * Keeps the step texts in one catalog for the whole process and passes the free functions on to
 * it, so a language set through one call shows in every later lookup.
 */
#include "internal/i18n/i18n.h"

#include "internal/i18n/catalog.h"

namespace orlix::i18n {

namespace {

// Built once, on first use, and only read afterwards; the step texts fall back to
// Chinese, then English.
TextCatalog& catalog() {
    // C++ initialises a local static once even when several threads arrive together. No initial
    // language is passed, so the constructor's default "en" applies. With the language set to
    // "de", "step.move_partition_left" finds no German text and gives the Chinese "左移分区".
    static TextCatalog texts(
        TextCatalog::Languages{
            {"en",
             {
                 {"step.shrink_source_partition", "Shrink source partition"},
                 {"step.move_partition_left", "Move partition left"},
                 {"step.move_partition_right", "Move partition right"},
                 {"step.extend_target_partition", "Extend target partition"},
                 {"step.migrate_source_partition_files", "Migrate source partition files"},
                 {"step.delete_source_partition", "Delete source partition"},
             }},
            {"zh",
             {
                 {"step.shrink_source_partition", "压缩来源分区"},
                 {"step.move_partition_left", "左移分区"},
                 {"step.move_partition_right", "右移分区"},
                 {"step.extend_target_partition", "扩展目标分区"},
                 {"step.migrate_source_partition_files", "迁移来源分区文件"},
                 {"step.delete_source_partition", "删除来源分区"},
             }},
        },
        {"zh", "en"});
    return texts;
}

}  // namespace

// The view is copied into a string because the catalog keeps it beyond this call.
void SetLanguage(std::string_view language) { catalog().setLanguage(std::string(language)); }

std::string CurrentLanguage() { return catalog().language(); }

std::string T(std::string_view key) { return catalog().text(key); }

}  // namespace orlix::i18n
