#pragma once
// The hold dialog's filter over a scene's objects. A scene may hold a
// million objects and the filter runs at every keystroke, so the words are
// folded to lower case once, as the objects arrive, into texts searched at
// the speed of a plain search.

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
  // them for a blank filter, else those whose readable path, class or a
  // property name contains it, trimmed and in lower case.
  std::vector<std::size_t> passing(std::string_view typed, std::size_t most = kShownMatches) const;
  std::size_t size() const { return object_sets_.size(); }

 private:
  // The first object from `from` on whose own text (`names_`) holds the
  // needle, or whose whole path does when `whole`; size() when none.
  std::size_t next_hit(std::size_t from, std::string_view needle, bool whole) const;

  // Object i's readable path, each followed by a zero byte, so that no
  // match runs from one into the next.
  std::string paths_;
  std::vector<std::uint64_t> path_starts_;
  // Object i's own name, readable, when its parent is listed before it,
  // else its whole readable path. A needle without "/" lies within one
  // name of a path, so it is looked for in each name once: an object whose
  // name holds it passes with everything inside it, the objects up to
  // `subtree_ends_[i]`.
  std::string names_;
  std::vector<std::uint64_t> name_starts_;
  std::vector<std::uint32_t> subtree_ends_;
  // The distinct sets of class and property names, each once: a keystroke
  // asks each set once, not each object.
  std::vector<std::vector<std::string>> word_sets_;
  std::vector<std::uint32_t> object_sets_;
  std::vector<std::vector<std::uint32_t>> set_objects_;
  // How often each byte stands in the names and in the paths: a search
  // looks for the needle's rarest byte, and reads most of the text at the
  // speed of memchr.
  std::vector<std::uint64_t> name_bytes_ = std::vector<std::uint64_t>(256);
  std::vector<std::uint64_t> path_bytes_ = std::vector<std::uint64_t>(256);
};

// The needle a typed filter gives: trimmed, in ASCII lower case.
std::string needle_of(std::string_view typed);

}  // namespace tarnel::app::views::hold
