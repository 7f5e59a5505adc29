#pragma once
// Small pieces the file dialogs share: the counts of changed lines, the
// layout toggle of a comparison, the rule that keeps a comparison box
// within the window, and what stands in for the time now.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/compare/compare.h"
#include "app/ui/element.h"

namespace tarnel::app::views::files {

// The added and removed lines over every file the comparison shows.
std::pair<std::size_t, std::size_t> changed_lines(const compare::Lines& lines);
// "+3 −1", each count left out when it is 0.
ui::Element line_counts(const std::string& id, std::size_t added, std::size_t removed);
// The icon button that switches between one column and two.
ui::Element side_by_side_toggle(const std::string& id, bool side_by_side);
bool side_by_side(const compare::Lines& lines);

// The comparison box's height: the window's height less what the dialog
// needs around it, kept between `least` and `most`.
int lines_height(int window_height, int around, int least, int most);

// Milliseconds since 1970, as the version labels word their times.
using Now = std::function<std::int64_t()>;
std::int64_t now_ms();

// The wording of the entry that shows a file in the file manager.
std::string show_in_folder();

}  // namespace tarnel::app::views::files
