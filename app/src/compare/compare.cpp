/*
 * Turns line changes from git into files for the diff view and colours them by syntax. Each entry
 * gets a made-up header holding its position instead of its name, goes through the unified diff
 * reader, and gets its real name back when the view asks for a file title. That works only while
 * names_ and the view's files stay in step, which diffs_shown sees to.
 */
#include "app/compare/compare.h"

#include <charconv>

#include "app/syntax/syntax.h"

namespace tarnel::app::compare {

namespace {

std::string_view first_line(std::string_view changes) {
  std::string_view line = changes.substr(0, changes.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The page colours each kind for the theme it shows: "syn-<kind>" in
// light, "syn-<kind> dark" picks the dark colours.
std::string tone_of(syntax::Piece piece, bool dark) {
  // A piece whose number is 3 gives "syn-3" in light and "syn-3 syn-dark" in dark.
  std::string tone = "syn-" + std::to_string(static_cast<int>(piece));
  if (dark) tone += " syn-dark";
  return tone;
}

}  // namespace

ui::Highlighter coloured(bool dark) {
  return [dark](std::string_view text, std::string_view language) {
    std::vector<ui::Tinted> out;
    for (const auto& span : syntax::pieces(language, text)) out.push_back({span.start, span.end, tone_of(span.kind, dark)});
    return out;
  };
}

std::string with_header(std::size_t position, std::string_view changes) {
  // Only the first hunk header is looked at. At position 2, "@@ -0,0 +1,5 @@" gives "---
  // /dev/null" and "+++ b/2", while "@@ -1,5 +0,0 @@" gives "--- a/2" and "+++ /dev/null".
  const std::string_view line = first_line(changes);
  const std::string n = std::to_string(position);
  const std::string old_side = line.size() >= 8 && line.starts_with("@@ -0,0 ") ? "/dev/null" : "a/" + n;
  const std::string new_side = line.find(" +0,0 @@") != std::string_view::npos ? "/dev/null" : "b/" + n;
  std::string text = "--- " + old_side + "\n+++ " + new_side + "\n";
  text += changes;
  return text;
}

std::string named(const std::vector<std::string>& names, std::string_view made_up) {
  if (made_up.starts_with("a/") || made_up.starts_with("b/")) {
    const std::string_view digits = made_up.substr(2);
    std::size_t position = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
    // The digits must run to the end and lie within the list: with two names "b/1" gives the
    // second, while "b/1x", "b/7" and "/dev/null" come back unchanged.
    if (error == std::errc() && end == digits.data() + digits.size() && position < names.size()) return names[position];
  }
  return std::string(made_up);
}

Lines::Lines(bool dark) : dark_(dark) {
  view_.set_highlighter(coloured(dark));
  view_.set_file_header([this](const ui::DiffFile& file) {
    // A deleted file has only its old side to name it.
    return named(names_, file.new_name == "/dev/null" ? file.old_name : file.new_name);
  });
}

void Lines::diffs_shown(const std::vector<Entry>& entries) {
  names_.clear();
  std::vector<ui::DiffFile> files;
  for (const auto& [name, changes] : entries) {
    // The number is the count of names accepted so far, not the entry's index. If the second of
    // three entries does not read, the third is numbered 1 and its name lands at index 1.
    auto read = ui::read_unified(with_header(names_.size(), changes));
    if (!read || read->empty()) continue;
    ui::DiffFile file = std::move(read->front());
    // A language the scanner does not know is shown as "text".
    file.language = std::string(syntax::language(name).value_or("text"));
    files.push_back(std::move(file));
    names_.push_back(name);
  }
  view_.set_files(std::move(files));
}

void Lines::diff_shown(const std::optional<Entry>& entry) {
  diffs_shown(entry ? std::vector<Entry>{*entry} : std::vector<Entry>{});
}

void Lines::diff_mode(bool side_by_side) {
  view_.set_layout(side_by_side ? ui::DiffLayout::SideBySide : ui::DiffLayout::OneColumn);
}

ui::Element Lines::draw(const std::string& id, bool dark) {
  // The highlighter holds its own copy of the darkness, so a theme change needs a new one;
  // otherwise the installed one stays.
  if (dark != dark_) {
    dark_ = dark;
    view_.set_highlighter(coloured(dark));
  }
  return view_.render(id);
}

}  // namespace tarnel::app::compare
