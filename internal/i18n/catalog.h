// A text catalog: texts per language code plus a current language under a
// reader-writer lock. A lookup tries the current language, then each fallback
// language in order, and finally answers with the key itself; an empty text
// counts as missing. The texts are fixed at construction and only read
// afterwards, so lookups from any thread only share the language lock.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::i18n {

class TextCatalog {
public:
    using Texts = std::map<std::string, std::string, std::less<>>;
    using Languages = std::map<std::string, Texts, std::less<>>;

    TextCatalog(Languages languages, std::vector<std::string> fallbacks, std::string initialLanguage = "en");

    void setLanguage(std::string language);
    std::string language() const;
    std::string text(std::string_view key) const;
    // Every text of `language` in key order, without fallbacks; none for a
    // language the catalog does not have. The views live as long as the catalog.
    std::vector<std::string_view> texts(std::string_view language) const;

private:
    std::string_view find(std::string_view language, std::string_view key) const;

    const Languages languages_;
    const std::vector<std::string> fallbacks_;
    mutable std::shared_mutex languageMu_;
    std::string language_;
};

}  // namespace orlix::i18n
