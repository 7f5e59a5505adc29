#pragma once
// One clashing file as an error carries it to its caller: the window offers
// its clash dialog from these, an agent reads them as data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {

// How a file clashes. The numbers are what callers test and what data
// carries; the words are the system's own (verbs::clash_kind_words).
enum class ClashKind : std::uint8_t {
  SameLines = 0,     // both sides changed the same lines of a file that combines line by line
  Uncombinable = 1,  // a file that is never combined line by line: one version has to be picked
  SameParts = 2,     // both sides changed the same parts of a scene (hosted games only)
  DeletedHere = 3,   // this side deleted the file, the other changed it
  DeletedThere = 4,  // this side changed the file, the other deleted it
};

struct ConflictEntry {
  std::string path{};  // relative to the game folder, "/" between parts
  // What clashes inside the file more closely: the parts of a scene. Empty
  // for clashes that git found.
  std::vector<std::string> lines{};
  // When the clash's own marker lines are gone but some of its divider
  // lines are left: every divider line of the file, numbered from 1 as an
  // editor numbers them.
  std::optional<std::vector<std::uint64_t>> dividers{};
  // The divider lines the file holds of its own, apart from the clash
  // (meaningful with `dividers`).
  std::uint64_t own_dividers = 0;
  // The file was edited since the clash began, so a choice of side that
  // named no files left it alone.
  bool begun = false;
  ClashKind kind = ClashKind::SameLines;

  friend bool operator==(const ConflictEntry&, const ConflictEntry&) = default;
};

}  // namespace tarnel
