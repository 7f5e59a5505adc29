/*
 * Turns raw run output into rows a dialog can draw, with text functions that keep no state between
 * calls, beside one helper that gives an input the focus.
 */
#include "app/views/join/pieces.h"

#include "text/text.h"

namespace tarnel::app::views::join {

ui::Element with_focus(ui::Element input) { return std::move(input).focus(); }

std::vector<std::string> said_lines(const std::vector<std::string>& said) {
  std::vector<std::string> lines;
  for (const std::string& entry : said) {
    std::string_view rest = entry;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = text::trim(line);
      if (!line.empty()) lines.emplace_back(line);
    }
  }
  return lines;
}

std::string without_marks(std::string_view line) {
  static constexpr std::string_view kMarks[] = {"\u2022", "\u2713", "!", " "};
  // Passes repeat until one cuts nothing, so stacked marks go too: "! ! done" becomes "! done"
  // after the first pass and "done" after the second.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view mark : kMarks) {
      if (line.starts_with(mark)) {
        line.remove_prefix(mark.size());
        cut = true;
      }
    }
  }
  return std::string(line);
}

}  // namespace tarnel::app::views::join
