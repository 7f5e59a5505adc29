#pragma once
// The application's own words, each found by a key ("crash.title"), with
// `%{name}` placeholders filled at the call site. A key found in no locale
// shows as the key itself; a placeholder given no value stays as written.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::app::messages {

using Values = std::vector<std::pair<std::string_view, std::string>>;

// The text of a key for a locale: that locale, then the locale cut at its
// last "-" (a trailing "-x" dropped) while one is left, then "en".
std::optional<std::string_view> look_up_text(std::string_view locale, std::string_view key);
// The locales tried, in order, for `look_up_text`.
std::vector<std::string> locales_tried(std::string_view locale);
// Nothing sets another locale: it is "en" for the whole run.
std::string_view current_locale();

// Replaces each placeholder that has a value; everything else stays.
std::string fill(std::string_view text, const Values& values);
// The worded message of a key in the current locale.
std::string word(std::string_view key, const Values& values = {});
// The key with ".one" for a count of exactly 1, else ".other", with the
// count filling "%{count}".
std::string word_count(std::string_view key, long long count, Values values = {});

}  // namespace tarnel::app::messages
