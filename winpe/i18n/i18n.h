// The window text catalog: every text the progress window shows, in English
// and Chinese, chosen once from the command line. Thread-safe: the maps are
// built once, on first use, and only read afterwards; the current language sits under
// its own reader-writer lock, and no other lock is ever taken here, so callers
// may hold the progress lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlix::winpe::i18n {

// "zh" when the code, trimmed, lower-cased and with "_" as "-", begins with
// "zh" or contains "chinese"; "en" otherwise.
std::string NormalizeLanguage(std::string_view language);

// Sets the current language to NormalizeLanguage(language).
void SetLanguage(std::string_view language);
std::string CurrentLanguage();

// The text for `key` in the current language, else the English text, else the
// key itself. Empty texts count as missing.
std::string T(std::string_view key);

// Every text the catalog holds for `language` (a code as NormalizeLanguage
// gives it), without the English fallbacks; none for a language it lacks.
std::vector<std::string_view> Texts(std::string_view language);

}  // namespace orlix::winpe::i18n
