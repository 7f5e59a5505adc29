#pragma once
// Small pieces the join, move and play dialogs draw alike.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::views::join {

// A read-only row showing a folder as people read it ("~/Games"), its end
// kept in sight when it is too long.
ui::Element folder_line(std::string id, const std::filesystem::path& folder);

// The input that takes the keyboard when its dialog first shows.
ui::Element with_focus(ui::Element input);

// What a run said, one row a line: entries cut at line feeds (a carriage
// return before one dropped), blank lines left out, each trimmed.
std::vector<std::string> said_lines(const std::vector<std::string>& said);

// A line a move said, without the marks it leads with ("✓ ", "! ", "• ").
std::string without_marks(std::string_view line);

}  // namespace tarnel::app::views::join
