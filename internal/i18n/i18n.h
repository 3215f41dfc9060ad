// The step text catalog: English and Chinese texts for the plan step types,
// used by the progress weighting when a step has no description. Its current
// language is independent of the window catalog's and starts as "en".
// Thread-safe: the maps are built once, on first use, and only read afterwards; the
// current language sits under its own reader-writer lock.
#pragma once

#include <string>
#include <string_view>

namespace orlix::i18n {

// Stores `language`, as given, as the current language. Nothing in the
// program calls it (the step texts stay English); a code without texts of its
// own reads through the fallbacks.
void SetLanguage(std::string_view language);
std::string CurrentLanguage();

// The text for `key`: the current language's, else the Chinese one, else the
// English one, else the key itself. Empty texts count as missing.
std::string T(std::string_view key);

}  // namespace orlix::i18n
