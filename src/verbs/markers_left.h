#pragma once
// Whether a clashing file of a git-kept game has been settled by editing:
// no opening or closing line left, and no more divider lines than the file
// holds of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "verbs/clash_note.h"

namespace tarnel::verbs {

struct MarkersLeft {
  enum class State : std::uint8_t { Settled, Markers, StrayDividers };
  State state = State::Settled;
  std::vector<std::uint64_t> dividers;  // with StrayDividers: every divider line, from 1
  std::uint64_t own = 0;                // the divider lines the file may hold of its own
};

// Reads the working file (an unreadable one is settled). The count the
// file may hold is the note's, else the dividers of git's stages 2 and 3
// of the path together.
MarkersLeft markers_left(context::Context& context, const std::optional<ClashNote>& note, const std::string& path);

}  // namespace tarnel::verbs
