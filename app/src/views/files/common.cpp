/*
 * Small helpers for views that show files and diffs: counting changed lines, drawing the counts
 * and the layout toggle, fitting a height to the window and reading the clock. They keep no state
 * of their own.
 */
#include "app/views/files/common.h"

#include <algorithm>
#include <chrono>

#include "app/messages/messages.h"

namespace tarnel::app::views::files {

// Goes through every hunk of every file at each call. Lines of any other kind count on neither
// side.
std::pair<std::size_t, std::size_t> changed_lines(const compare::Lines& lines) {
  std::size_t added = 0, removed = 0;
  for (const auto& file : lines.view().files()) {
    for (const auto& hunk : file.hunks) {
      for (const auto& line : hunk.lines) {
        if (line.kind == ui::DiffLine::Kind::Added) ++added;
        if (line.kind == ui::DiffLine::Kind::Removed) ++removed;
      }
    }
  }
  return {added, removed};
}

// A count of zero is left out, so with nothing changed the row is empty.
ui::Element line_counts(const std::string& id, std::size_t added, std::size_t removed) {
  ui::Element counts = ui::row(id).cls("row tight line-counts xs mono");
  if (added > 0) counts.child(ui::text(id + "-added", "+" + std::to_string(added)).cls("count-added"));
  // U+2212, the minus sign, never a hyphen.
  if (removed > 0) counts.child(ui::text(id + "-removed", "\u2212" + std::to_string(removed)).cls("count-removed"));
  return counts;
}

ui::Element side_by_side_toggle(const std::string& id, bool side_by_side) {
  // The button has no text, so the same words serve as its tip and its label.
  const std::string words = messages::word("history.side_by_side");
  return ui::button(id, "")
      .attr("icon", "columns-2")
      .attr("tip", words)
      .attr("label", words)
      .cls(side_by_side ? "ghost xs icon-only chosen" : "ghost xs icon-only");
}

bool side_by_side(const compare::Lines& lines) { return lines.view().layout() == ui::DiffLayout::SideBySide; }

// `least` must not be above `most`, as std::clamp is undefined then.
int lines_height(int window_height, int around, int least, int most) {
  return std::clamp(window_height - around, least, most);
}

// This is wall-clock time and jumps when the system clock is set, so it suits timestamps better
// than measuring how long something took.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// This system's file manager is neither the Finder nor File Explorer.
std::string show_in_folder() { return messages::word("files.show_in_manager"); }

}  // namespace tarnel::app::views::files
