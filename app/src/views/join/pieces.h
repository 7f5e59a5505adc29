#pragma once
// Small pieces the join, move and play dialogs draw alike; the folder row
// and the folder question are the game dialogs' own (views/question).

#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::views::join {

// The input that takes the keyboard when its dialog first shows.
ui::Element with_focus(ui::Element input);

// What a run said, one row a line: entries cut at line feeds (a carriage
// return before one dropped), blank lines left out, each trimmed.
std::vector<std::string> said_lines(const std::vector<std::string>& said);

// A line a move said, without the marks it leads with ("✓ ", "! ", "• ").
std::string without_marks(std::string_view line);

}  // namespace tarnel::app::views::join
