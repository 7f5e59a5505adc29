/*
 * Turns a scene's object list into searchable texts once, then answers typed filters from them.
 * The constructor joins the readable paths and the own names into two long texts, notes where each
 * entry starts and where each object's subtree ends, and groups objects with equal class and
 * property names. A query merges two ordered sources: the subtree ranges that next_hit finds in
 * the joined text, and the object lists of the word sets holding the needle. Indices refer to
 * positions in the vector given to the constructor.
 */
#include "app/views/hold/filter.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "app/words/words.h"
#include "text/text.h"

namespace tarnel::app::views::hold {

namespace {

// Only A to Z change, so the length stays and UTF-8 bytes pass untouched. The needle is lowered in
// ASCII too; folding more on one side alone would lose matches.
std::string folded(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::string needle_of(std::string_view typed) { return text::ascii_lower(text::trim(typed)); }

Filter::Filter(const std::vector<work::SceneObject>& objects) {
  // Sets by their words, each after its length: one key to hash, not many.
  std::unordered_map<std::string, std::uint32_t> sets;
  // The listed objects above the current one, by escaped path: a scene's
  // objects come depth first, so an object's subtree follows it.
  std::vector<std::pair<std::string_view, std::uint32_t>> above;
  // The start is noted before the text grows, so entry i runs from starts[i] to the zero byte just
  // before starts[i + 1]. "Player" then "Gun" start at 0 and 7.
  const auto add = [](std::string& text, std::vector<std::uint64_t>& starts, std::string_view words) {
    starts.push_back(text.size());
    text += folded(words);
    text.push_back('\0');
  };
  const auto count = static_cast<std::uint32_t>(objects.size());
  object_sets_.reserve(count);
  // Objects still on the stack when the loop ends keep this value: their subtree runs to the end
  // of the list.
  subtree_ends_.assign(count, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view path = objects[i].path;
    add(paths_, path_starts_, words::plain_node_path(path));
    // Close each object that the current path is not strictly inside. For A, A/B, A/C, the third
    // closes A/B with end 2 and leaves A open. The slash test keeps A/Bc out of A/B, and the size
    // test before it keeps the index in range.
    while (!above.empty() && !(path.size() > above.back().first.size() && path.starts_with(above.back().first) &&
                               path[above.back().first.size()] == '/')) {
      subtree_ends_[above.back().second] = i;
      above.pop_back();
    }
    const auto slash = path.rfind('/');
    const bool known = !above.empty() && slash != std::string_view::npos && above.back().first == path.substr(0, slash);
    if (!known) {
      // Its parent is not listed just above it: it stands as a root.
      for (; !above.empty(); above.pop_back()) subtree_ends_[above.back().second] = i;
    }
    add(names_, name_starts_, words::plain_node_path(known ? path.substr(slash + 1) : path));
    above.emplace_back(path, i);

    // Each word after its length: no two sets share a key.
    std::string key;
    const auto append = [&key](std::string_view word) {
      const auto size = static_cast<std::uint32_t>(word.size());
      key.append(reinterpret_cast<const char*>(&size), sizeof size).append(word);
    };
    append(objects[i].class_name);
    for (const auto& prop : objects[i].props) append(prop);
    // The key uses the words as written, so sets that differ only in case stay apart. A new set
    // takes the next free index, and both vectors below grow together to keep that index good for
    // each.
    auto [at, added] = sets.try_emplace(std::move(key), static_cast<std::uint32_t>(word_sets_.size()));
    if (added) {
      std::vector<std::string> set{folded(objects[i].class_name)};
      for (const auto& prop : objects[i].props) set.push_back(folded(prop));
      word_sets_.push_back(std::move(set));
      set_objects_.emplace_back();
    }
    object_sets_.push_back(at->second);
    // Indices arrive in rising order, so each set's list is sorted; the merge in passing depends
    // on it.
    set_objects_[at->second].push_back(i);
  }
  // A closing entry, so that starts[i + 1] also exists for the last object.
  path_starts_.push_back(paths_.size());
  name_starts_.push_back(names_.size());
  for (const unsigned char c : names_) ++name_bytes_[c];
  for (const unsigned char c : paths_) ++path_bytes_[c];
}

std::size_t Filter::next_hit(std::size_t from, std::string_view needle, bool whole) const {
  const std::size_t objects = size();
  if (from >= objects) return objects;
  const std::string& text = whole ? paths_ : names_;
  const std::vector<std::uint64_t>& starts = whole ? path_starts_ : name_starts_;
  if (needle.find('\0') != std::string_view::npos) {
    // Such a needle could match across two texts: each is asked alone.
    for (std::size_t i = from; i < objects; ++i) {
      if (contains(std::string_view(text.data() + starts[i], starts[i + 1] - starts[i] - 1), needle)) return i;
    }
    return objects;
  }
  const std::vector<std::uint64_t>& counts = whole ? path_bytes_ : name_bytes_;
  // Position in the needle of its least frequent byte, the first one on a tie. The needle must not
  // be empty here; passing answers a blank one before it searches.
  std::size_t rare = 0;
  for (std::size_t k = 1; k < needle.size(); ++k) {
    if (counts[static_cast<unsigned char>(needle[k])] < counts[static_cast<unsigned char>(needle[rare])]) rare = k;
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* at = begin + starts[from]; static_cast<std::size_t>(end - at) >= needle.size();) {
    const void* seen = std::memchr(at + rare, needle[rare], static_cast<std::size_t>(end - at) - rare);
    if (!seen) return objects;
    const char* candidate = static_cast<const char*>(seen) - rare;
    // The rare byte may stand too near the end for the whole needle to fit; without the size test
    // memcmp would read past the text.
    if (static_cast<std::size_t>(end - candidate) >= needle.size() &&
        std::memcmp(candidate, needle.data(), needle.size()) == 0) {
      const auto offset = static_cast<std::uint64_t>(candidate - begin);
      // The last start not beyond the offset names the object: with starts 0, 7, 11 and offset 8,
      // upper_bound gives 2, so the hit is object 1.
      return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    }
    at = candidate + 1;
  }
  return objects;
}

std::vector<std::size_t> Filter::passing(std::string_view typed, std::size_t most) const {
  const std::string needle = needle_of(typed);
  std::vector<std::size_t> found;
  const std::size_t objects = size();
  if (needle.empty()) {
    for (std::size_t i = 0; i < objects && found.size() < most; ++i) found.push_back(i);
    return found;
  }
  // The objects whose class or properties hold the needle, set by set, in
  // scene order within each set.
  std::vector<std::pair<const std::uint32_t*, const std::uint32_t*>> by_words;
  for (std::size_t s = 0; s < word_sets_.size(); ++s) {
    if (std::ranges::any_of(word_sets_[s], [&](const std::string& word) { return contains(word, needle); })) {
      by_words.emplace_back(set_objects_[s].data(), set_objects_[s].data() + set_objects_[s].size());
    }
  }
  const auto next_by_words = [&]() -> std::size_t {
    std::size_t first = objects;
    for (const auto& [at, end] : by_words) {
      if (at != end) first = std::min<std::size_t>(first, *at);
    }
    return first;
  };
  // A needle with "/" may run over names: whole paths are asked then, and
  // a hit is the object alone.
  const bool whole = needle.find('/') != std::string::npos;
  std::size_t hit = next_hit(0, needle, whole);
  std::size_t covered_from = objects, covered_to = objects;
  if (hit < objects) covered_from = hit, covered_to = whole ? hit + 1 : subtree_ends_[hit];
  while (found.size() < most) {
    const std::size_t word = next_by_words();
    const std::size_t i = std::min(word, covered_from);
    if (i >= objects) break;
    found.push_back(i);
    // An object can pass by its words and by its name. Moving the lists past i keeps it from being
    // returned twice.
    for (auto& [at, end] : by_words) {
      while (at != end && *at <= i) ++at;
    }
    // Once a range is used up, the search goes on from its end: hits inside it would only name
    // objects already returned.
    if (i >= covered_from && ++covered_from >= covered_to) {
      hit = next_hit(covered_to, needle, whole);
      covered_from = hit;
      covered_to = hit < objects ? (whole ? hit + 1 : subtree_ends_[hit]) : objects;
    }
  }
  return found;
}

}  // namespace tarnel::app::views::hold
