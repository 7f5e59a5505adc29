#include "app/views/hold/filter.h"

#include <algorithm>

#include "app/words/words.h"
#include "text/text.h"

namespace tarnel::app::views::hold {

namespace {

void add_word(std::string& words, std::vector<std::uint64_t>& word_starts, std::string_view word) {
  word_starts.push_back(words.size());
  for (const char c : word) words.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  words.push_back('\0');
}

}  // namespace

std::string needle_of(std::string_view typed) { return text::ascii_lower(text::trim(typed)); }

Filter::Filter(const std::vector<work::SceneObject>& objects) {
  starts_.reserve(objects.size() + 1);
  for (const auto& object : objects) {
    starts_.push_back(words_.size());
    add_word(words_, word_starts_, words::plain_node_path(object.path));
    add_word(words_, word_starts_, object.class_name);
    for (const auto& prop : object.props) add_word(words_, word_starts_, prop);
  }
  starts_.push_back(words_.size());
  word_starts_.push_back(words_.size());
}

std::vector<std::size_t> Filter::passing(std::string_view typed, std::size_t most) const {
  const std::string needle = needle_of(typed);
  std::vector<std::size_t> found;
  const std::size_t objects = size();
  if (needle.empty()) {
    for (std::size_t i = 0; i < objects && found.size() < most; ++i) found.push_back(i);
    return found;
  }
  const std::string_view words = words_;
  if (needle.find('\0') == std::string::npos) {
    // One search over all the words; after a hit, on from the next object.
    std::size_t at = 0;
    while (found.size() < most) {
      at = words.find(needle, at);
      if (at == std::string_view::npos) break;
      const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
      found.push_back(static_cast<std::size_t>(next - starts_.begin()) - 1);
      at = *next;
    }
    return found;
  }
  std::size_t word = 0;
  for (std::size_t i = 0; i < objects && found.size() < most; ++i) {
    bool passes = false;
    for (; word_starts_[word] < starts_[i + 1]; ++word) {
      const std::uint64_t from = word_starts_[word];
      const std::string_view one = words.substr(from, word_starts_[word + 1] - from - 1);
      passes = passes || one.find(needle) != std::string_view::npos;
    }
    if (passes) found.push_back(i);
  }
  return found;
}

}  // namespace tarnel::app::views::hold
