#pragma once
// The look-over panel: what a piece of work an agent made changes, the
// files it touches and the "I looked it over" box that shipping needs.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/element.h"
#include "app/work/work.h"

namespace tarnel::app::dialogs {

// Where the comparison of what would ship stands.
enum class Compared { Absent, Running, Finished };

struct LookOverFacts {
  // None: the work is no agent's and there is nothing to look over.
  std::optional<std::string> agent{};
  Compared compared = Compared::Absent;
  const work::Problem* problem = nullptr;
  // The folder changed since the comparison finished.
  bool stale = false;
  std::size_t added = 0, removed = 0;
  // The line comparison, when it found changed lines.
  std::optional<ui::Element> lines{};
  std::vector<std::string> files{};
  bool looked = false;
  int window_height = 0;
};

// The comparison box's height: the window's height less 430, within 160
// and 380.
int look_over_height(int window_height);

std::optional<ui::Element> draw_look_over(LookOverFacts facts);

// Whether shipping may go ahead: always for work no agent made; for an
// agent's work only once it was looked over against a finished comparison
// that the folder has not moved away from.
bool may_ship(bool has_status, bool agent, bool looked, Compared compared, bool stale);

}  // namespace tarnel::app::dialogs
