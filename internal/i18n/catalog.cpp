/*
 * Answers text lookups from maps that stay fixed after construction, while the current language
 * changes under a lock. Because the maps never change, the views from find() stay valid after the
 * lock is released.
 */
#include "internal/i18n/catalog.h"

#include <mutex>

namespace orlix::i18n {

TextCatalog::TextCatalog(Languages languages, std::vector<std::string> fallbacks, std::string initialLanguage)
    : languages_(std::move(languages)), fallbacks_(std::move(fallbacks)), language_(std::move(initialLanguage)) {}

void TextCatalog::setLanguage(std::string language) {
    std::unique_lock lock(languageMu_);
    language_ = std::move(language);
}

std::string TextCatalog::language() const {
    std::shared_lock lock(languageMu_);
    // The copy is made while the lock is still held, so a concurrent setLanguage cannot change it
    // halfway.
    return language_;
}

std::string TextCatalog::text(std::string_view key) const {
    std::string_view found;
    {
        // The lock is needed only for language_; the fallback search below runs without it.
        std::shared_lock lock(languageMu_);
        found = find(language_, key);
    }
    for (const std::string& fallback : fallbacks_) {
        if (!found.empty()) break;
        found = find(fallback, key);
    }
    return std::string(found.empty() ? key : found);
}

std::vector<std::string_view> TextCatalog::texts(std::string_view language) const {
    std::vector<std::string_view> found;
    if (auto texts = languages_.find(language); texts != languages_.end()) {
        for (const auto& [key, text] : texts->second) found.emplace_back(text);
    }
    return found;
}

std::string_view TextCatalog::find(std::string_view language, std::string_view key) const {
    auto texts = languages_.find(language);
    // An unknown language and an unknown key both give an empty view, which text() treats as
    // missing.
    if (texts == languages_.end()) return {};
    auto text = texts->second.find(key);
    return text == texts->second.end() ? std::string_view{} : std::string_view(text->second);
}

}  // namespace orlix::i18n
