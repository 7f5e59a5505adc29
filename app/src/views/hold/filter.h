#pragma once
// The hold dialog's filter over a scene's objects. A scene may hold a
// million objects and the filter runs at every keystroke, so each object's
// words (its readable path, its class and its property names) are folded
// to lower case once, into one text, and every needle is looked for in
// that text at the speed of a plain search.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/work/views.h"

namespace tarnel::app::views::hold {

// The list shows this many matches at most, in scene order.
inline constexpr std::size_t kShownMatches = 200;

class Filter {
 public:
  Filter() = default;
  explicit Filter(const std::vector<work::SceneObject>& objects);

  // The indices of the first `most` objects that pass `typed`: all of
  // them for a blank filter, else those whose words contain it, trimmed
  // and in lower case.
  std::vector<std::size_t> passing(std::string_view typed, std::size_t most = kShownMatches) const;
  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }

 private:
  // Object i's words are `words_[starts_[i], starts_[i + 1])`, each word
  // followed by a zero byte, so that no match runs from one into the next.
  std::string words_;
  std::vector<std::uint64_t> starts_;
  // A needle with a zero byte could match across words: such a needle is
  // looked for word by word.
  std::vector<std::uint64_t> word_starts_;
};

// The needle a typed filter gives: trimmed, in ASCII lower case.
std::string needle_of(std::string_view typed);

}  // namespace tarnel::app::views::hold
