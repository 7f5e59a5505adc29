/*
 * Turns a key into finished words: the plural form is chosen first, then the locales are tried in
 * order against one shared table, then the placeholders are filled. Nothing fails on a missing key
 * or value, as the key or the placeholder itself is shown instead.
 */
#include "app/messages/messages.h"

#include <map>

#include "app/messages/table.h"

namespace tarnel::app::messages {

namespace {

using Table = std::map<std::pair<std::string_view, std::string_view>, std::string_view, std::less<>>;

// Built on first use; a function-local static makes other threads wait.
// Never destroyed: the crash alert looks words up from a signal that can
// come while the program's statics are being destroyed at exit.
const Table& table() {
  static const Table& built = *new Table([] {
    Table t;
    // `emplace` keeps the first entry of a repeated key and ignores later ones.
    for (const auto& entry : english) t.emplace(std::pair(std::string_view("en"), entry.key), entry.text);
    return t;
  }());
  return built;
}

std::optional<std::string_view> find(std::string_view locale, std::string_view key) {
  const auto& t = table();
  auto it = t.find(std::pair(locale, key));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// "de-AT-x-a" gives "de-AT-x-a", "de-AT", "de", "en"; "en-GB" gives "en-GB", "en", with no second
// "en".
std::vector<std::string> locales_tried(std::string_view locale) {
  std::vector<std::string> tries{std::string(locale)};
  std::string rest(locale);
  while (true) {
    auto dash = rest.rfind('-');
    if (dash == std::string::npos) break;
    rest.resize(dash);
    if (rest.size() >= 2 && rest.ends_with("-x")) rest.resize(rest.size() - 2);
    tries.push_back(rest);
  }
  if (tries.back() != "en") tries.push_back("en");
  return tries;
}

std::optional<std::string_view> look_up_text(std::string_view locale, std::string_view key) {
  for (const auto& tried : locales_tried(locale)) {
    // The view returned comes from the table, not from `tried`, so it outlives this loop.
    if (auto text = find(tried, key)) return text;
  }
  return std::nullopt;
}

std::string_view current_locale() { return "en"; }

std::string fill(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    auto open = text.find("%{", at);
    if (open == std::string_view::npos) break;
    auto close = text.find('}', open + 2);
    // An unclosed "%{" ends the search, and the rest is copied as written.
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    out.append(text.substr(at, open - at));
    const std::pair<std::string_view, std::string>* given = nullptr;
    for (const auto& value : values) {
      // No break: the last value of a repeated name wins.
      if (value.first == name) given = &value;
    }
    out.append(given ? std::string_view(given->second) : text.substr(open, close + 1 - open));
    // Goes on after the placeholder, so a value that itself holds "%{name}" is not filled again.
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string word(std::string_view key, const Values& values) {
  auto text = look_up_text(current_locale(), key);
  return fill(text ? *text : key, values);
}

std::string word_count(std::string_view key, long long count, Values values) {
  std::string plural_key = std::string(key) + (count == 1 ? ".one" : ".other");
  // Added last, so it wins over a "count" the caller gave.
  values.emplace_back("count", std::to_string(count));
  return word(plural_key, values);
}

}  // namespace tarnel::app::messages
