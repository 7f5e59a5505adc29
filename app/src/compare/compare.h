#pragma once
// The text comparison that the clash, file-history and look-over views
// show: comparisons from the core loaded into the kit's diff view, each
// file known by its position so that names never pass through the diff
// reader, and coloured by the application's own highlighter.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/diff_view.h"
#include "app/ui/element.h"

namespace tarnel::app::compare {

// A file's game-relative name and its line changes, from the first hunk
// header on, as git prints them.
using Entry = std::pair<std::string, std::string>;

// The highlighter for a light or a dark theme: each piece the scanner finds
// gets its kind's colour and nothing else.
ui::Highlighter coloured(bool dark);

class Lines {
 public:
  explicit Lines(bool dark = false);
  // The view's header reads this object's names: it stays where it is made.
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // Replaces what is shown. An entry that does not read as a unified diff
  // is left out, and the positions of those after it close up.
  void diffs_shown(const std::vector<Entry>& entries);
  void diff_shown(const std::optional<Entry>& entry);
  // Side by side when true, else one column; the files stay.
  void diff_mode(bool side_by_side);

  const std::vector<std::string>& names() const { return names_; }
  const ui::DiffView& view() const { return view_; }
  void scrolled(int top, int height) { view_.scrolled(top, height); }

  // Installs the highlighter again when the theme's darkness changed.
  ui::Element draw(const std::string& id, bool dark);

 private:
  std::vector<std::string> names_;
  ui::DiffView view_;
  bool dark_ = false;
};

// The file header made up for the entry at `position` with `changes`:
// "--- a/<n>" or "/dev/null" for a new file, "+++ b/<n>" or "/dev/null"
// for a deleted one, then the changes.
std::string with_header(std::size_t position, std::string_view changes);

// The shown name for a made-up file name: the entry of `names` at the
// position after "a/" or "b/"; the name itself when it names none.
std::string named(const std::vector<std::string>& names, std::string_view made_up);

}  // namespace tarnel::app::compare
