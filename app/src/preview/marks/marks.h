#pragma once
// Marks: one side of a comparison of scene versions, as the scene side
// worked it out, and its legend. `of` turns it into one mark per spot of a
// drawn model, which is what the renderer colours by.
//
// Plain values: no shared state, safe to move between threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/preview/marks/mark.h"
#include "app/preview/marks/spot.h"

namespace tarnel::app::preview::marks {

// One thing of the side's scene. Things come in walk order: a parent always
// before its children, `parent` being the parent's position in the list.
struct Thing {
  Spot spot;
  std::optional<std::size_t> parent;
  bool shown = false;  // drawable and not at the top level
  MaybeMark mark;      // its own mark, after propagation along references

  friend bool operator==(const Thing&, const Thing&) = default;
};

// One line of the legend: a mark and how many parts carry it.
struct Row {
  Mark mark = Mark::Changed;
  std::uint64_t count = 0;

  friend bool operator==(const Row&, const Row&) = default;
};

inline constexpr std::size_t kMaxPaths = 100;

// What the dialogs show under a marked preview.
struct Legend {
  std::vector<Row> rows;            // marks with a count above zero, in mark order
  std::vector<std::string> paths;   // at most kMaxPaths lines
  std::uint64_t more = 0;           // lines left out of `paths`

  friend bool operator==(const Legend&, const Legend&) = default;
};

struct Marks {
  std::vector<Thing> things;
  std::vector<Row> rows;
  std::vector<std::string> paths;
  std::uint64_t more = 0;

  // One optional mark per entry of `spots` (a model's spots, in its order).
  std::vector<MaybeMark> of(std::span<const Spot> spots) const;
  Legend legend() const { return Legend{rows, paths, more}; }

  friend bool operator==(const Marks&, const Marks&) = default;
};

}  // namespace tarnel::app::preview::marks
