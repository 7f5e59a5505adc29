#include "app/preview/marks/marks.h"

#include <unordered_map>

namespace tarnel::app::preview::marks {
namespace {

// A parent index that does not point before its child is treated as no
// parent, so that a malformed list can never make the walks below loop or
// read outside it.
std::optional<std::size_t> parent_of(std::span<const Thing> things, std::size_t i) {
  const auto& parent = things[i].parent;
  if (parent && *parent < i) return parent;
  return std::nullopt;
}

std::vector<MaybeMark> effective_marks(std::span<const Thing> things) {
  std::vector<MaybeMark> effective(things.size());
  for (std::size_t i = 0; i < things.size(); ++i) {
    MaybeMark inherited;
    if (auto parent = parent_of(things, i); parent && things[*parent].shown) {
      inherited = effective[*parent];
    }
    effective[i] = larger(things[i].mark, inherited);
  }
  return effective;
}

// A thing is covered when it or something below it is drawn.
std::vector<bool> covered_things(std::span<const Thing> things, const std::vector<bool>& present) {
  std::vector<bool> covered = present;
  for (std::size_t i = things.size(); i-- > 0;) {
    if (!covered[i]) continue;
    if (auto parent = parent_of(things, i)) covered[*parent] = true;
  }
  return covered;
}

// What a change that nobody sees says about the drawn thing above it.
Mark bubbled(Mark mark) {
  if (mark == Mark::Clashing || mark == Mark::Theirs) return mark;
  return Mark::Changed;
}

}  // namespace

std::vector<MaybeMark> Marks::of(std::span<const Spot> spots) const {
  std::unordered_map<Spot, std::size_t, SpotHash> position;
  position.reserve(spots.size());
  for (std::size_t i = 0; i < spots.size(); ++i) position[spots[i]] = i;

  std::vector<MaybeMark> effective = effective_marks(things);
  std::vector<bool> present(things.size());
  for (std::size_t i = 0; i < things.size(); ++i) present[i] = position.contains(things[i].spot);
  const std::vector<bool> covered = covered_things(things, present);

  // Bubbling reads only own marks, so one pass in any order gives the same.
  for (std::size_t i = 0; i < things.size(); ++i) {
    const auto parent = parent_of(things, i);
    if (!things[i].mark || !parent || covered[i] || !present[*parent]) continue;
    effective[*parent] = larger(effective[*parent], bubbled(*things[i].mark));
  }

  std::vector<MaybeMark> result(spots.size());
  for (std::size_t i = 0; i < things.size(); ++i) {
    if (auto at = position.find(things[i].spot); at != position.end()) result[at->second] = effective[i];
  }
  return result;
}

}  // namespace tarnel::app::preview::marks
