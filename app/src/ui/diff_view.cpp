/*
 * Reads unified diff text into files of hunks and draws them as rows of one fixed height.
 * read_unified moves a single Lines cursor through the text and lends it to the hunk reader, which
 * leaves it just past the hunk. In the view, set_files and set_layout flatten the files into
 * rows_, whose entries are indexes back into files_, so the two must change together. Scrolling
 * only stores an offset and a height; render asks drawn_rows which rows those reach, draws them,
 * and puts a gap above and below for the rest.
 */
#include "app/ui/diff_view.h"

#include <algorithm>
#include <charconv>

namespace tarnel::app::ui {

namespace {

// One line of the text at a time, each without its line feed and without
// a carriage return that ends it.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  // With no line feed left, find gives npos and the min cuts it to the end of the text, so a last
  // line without a feed still reads. The view points into the caller's text.
  std::string_view peek() const {
    const std::size_t end = std::min(text_.find('\n', at_), text_.size());
    std::string_view line = text_.substr(at_, end - at_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }
  // After "a\n" the cursor stands at the end and done() is true, so a closing line feed makes no
  // extra empty line.
  void skip() {
    const std::size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Takes the digits off the front of `text`, which is left as it was on failure. from_chars accepts
// no sign or space for an unsigned number, and a number too large for 32 bits fails instead of
// wrapping.
bool read_number(std::string_view& text, std::uint32_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// "-12,3" or "+4": a start and a count, 1 when left out.
bool read_range(std::string_view& text, char sign, std::uint32_t& start, std::uint32_t& count) {
  if (text.empty() || text.front() != sign) return false;
  text.remove_prefix(1);
  if (!read_number(text, start)) return false;
  count = 1;
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    if (!read_number(text, count)) return false;
  }
  return true;
}

// "@@ -12,3 +12,4 @@ name" gives 12, 3, 12 and 4. Whatever follows the second "@@" is not checked
// and lives on only in `header`.
std::expected<DiffHunk, std::string> read_hunk_header(std::string_view line) {
  DiffHunk hunk;
  hunk.header = std::string(line);
  std::string_view rest = line;
  if (!rest.starts_with("@@ ")) return std::unexpected("a hunk does not begin with \"@@ \"");
  rest.remove_prefix(3);
  if (!read_range(rest, '-', hunk.old_start, hunk.old_count) || !rest.starts_with(' ')) {
    return std::unexpected("a hunk header's old range does not read");
  }
  rest.remove_prefix(1);
  if (!read_range(rest, '+', hunk.new_start, hunk.new_count) || !rest.starts_with(" @@")) {
    return std::unexpected("a hunk header's new range does not read");
  }
  return hunk;
}

// The counts alone decide where the hunk ends, not how a line looks: a removed line "-- x" stands
// in the diff as "--- x" and would otherwise pass for a file header. With counts 2 and 2, an
// unchanged line leaves 1 and 1, a removed one 0 and 1, an added one 0 and 0.
std::expected<void, std::string> read_hunk_lines(Lines& lines, DiffHunk& hunk) {
  std::uint32_t old_left = hunk.old_count, new_left = hunk.new_count;
  while (old_left > 0 || new_left > 0) {
    if (lines.done()) return std::unexpected("a hunk ends before the lines it counts");
    const std::string_view line = lines.peek();
    // A wholly empty line is taken as an empty unchanged line whose leading space is gone.
    const char mark = line.empty() ? ' ' : line.front();
    const std::string_view rest = line.empty() ? line : line.substr(1);
    if (mark == '\\') {
      // The marker belongs to the line pushed last and lowers neither count, so it may also stand
      // between the removed and the added lines.
      if (!hunk.lines.empty()) hunk.lines.back().no_newline = true;
    } else if (mark == ' ' && old_left > 0 && new_left > 0) {
      hunk.lines.push_back({DiffLine::Kind::Same, std::string(rest)});
      --old_left;
      --new_left;
    } else if (mark == '-' && old_left > 0) {
      hunk.lines.push_back({DiffLine::Kind::Removed, std::string(rest)});
      --old_left;
    } else if (mark == '+' && new_left > 0) {
      hunk.lines.push_back({DiffLine::Kind::Added, std::string(rest)});
      --new_left;
    } else {
      return std::unexpected("a hunk's lines do not match its counts");
    }
    lines.skip();
  }
  // The marker may follow the last line too.
  if (!lines.done() && lines.peek().starts_with('\\')) {
    // Left unread, the marker would reach read_unified, which turns down such a line outside a
    // hunk.
    if (!hunk.lines.empty()) hunk.lines.back().no_newline = true;
    lines.skip();
  }
  return {};
}

// Asked only once a file has begun; before that, read_unified skips any line that is no header. A
// change told only in such lines, as a bare rename is, adds no DiffFile, since only "---" does.
bool is_preamble(std::string_view line) {
  constexpr std::string_view starts[] = {"diff ",        "index ",  "new file mode", "deleted file mode", "old mode",
                                         "new mode",     "similarity", "dissimilarity", "rename ",       "copy ",
                                         "Binary files "};
  return std::ranges::any_of(starts, [line](std::string_view start) { return line.starts_with(start); });
}

}  // namespace

// Hunks go to the file begun last. The first error ends the reading and the files gathered so far
// are dropped; an empty text gives an empty list.
std::expected<std::vector<DiffFile>, std::string> read_unified(std::string_view text) {
  std::vector<DiffFile> files;
  Lines lines(text);
  while (!lines.done()) {
    const std::string_view line = lines.peek();
    if (line.starts_with("@@")) {
      if (files.empty()) return std::unexpected("a hunk comes before any file header");
      auto hunk = read_hunk_header(line);
      if (!hunk) return std::unexpected(hunk.error());
      lines.skip();
      if (auto read = read_hunk_lines(lines, *hunk); !read) return std::unexpected(read.error());
      files.back().hunks.push_back(std::move(*hunk));
      continue;
    }
    if (line.starts_with("--- ")) {
      DiffFile file;
      // The name is kept as written, so "--- a/x.cpp" gives "a/x.cpp" with its prefix.
      file.old_name = std::string(line.substr(4));
      lines.skip();
      if (lines.done() || !lines.peek().starts_with("+++ ")) return std::unexpected("\"---\" is not followed by \"+++\"");
      file.new_name = std::string(lines.peek().substr(4));
      lines.skip();
      files.push_back(std::move(file));
      continue;
    }
    // What git writes before a file's header says nothing the view shows;
    // any other line once a file began is no diff.
    if (!files.empty() && !line.empty() && !is_preamble(line)) return std::unexpected("a line stands outside any hunk");
    lines.skip();
  }
  return files;
}

// The order matters: first_change_offset reads the rows lay_out has just made. Setting top_ as
// well lets the next render draw the rows at the opening before the page reports any scroll.
void DiffView::set_files(std::vector<DiffFile> files) {
  files_ = std::move(files);
  lay_out();
  opening_ = first_change_offset();
  top_ = opening_;
  ++openings_;
}

// With a file row, a hunk row and three unchanged lines, the first change is row 5 and the view
// opens at (5 - 3) * 20 = 40 pixels. A change within the first three rows, or none at all, gives
// 0.
int DiffView::first_change_offset() const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (row.kind != Row::Kind::Line) continue;
    const auto& lines = files_[row.file].hunks[row.hunk].lines;
    const Side& side = row.old_side.number != 0 ? row.old_side : row.new_side;
    if (lines[side.line].kind != DiffLine::Kind::Same) {
      return static_cast<int>((i > kLeadIn ? i - kLeadIn : 0) * kRowHeight);
    }
  }
  return 0;
}

// opening_ needs no new reckoning: the rows before the first change are file, hunk and unchanged
// rows, which both layouts lay out alike.
void DiffView::set_layout(DiffLayout layout) {
  if (layout_ == layout) return;
  layout_ = layout;
  lay_out();
}

// drawn_rows casts both to unsigned, so neither may be negative. The upper bound on the height
// also limits how many rows one frame can draw.
void DiffView::scrolled(int top, int height) {
  top_ = std::max(top, 0);
  height_ = std::clamp(height, 0, 1 << 20);
}

// Line numbers count up from the hunk's starts, each side on its own. Take old and new start 10
// with one unchanged, two removed and one added line: side by side gives 10|10, 11|11 and 12|none,
// while one column gives four rows numbered 10, 11, 12 and 11.
void DiffView::lay_out() {
  rows_.clear();
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    rows_.push_back({Row::Kind::File, f});
    const auto& hunks = files_[f].hunks;
    for (std::uint32_t h = 0; h < hunks.size(); ++h) {
      const DiffHunk& hunk = hunks[h];
      rows_.push_back({Row::Kind::Hunk, f, h});
      std::uint32_t old_number = hunk.old_start, new_number = hunk.new_start;
      const auto& lines = hunk.lines;
      std::uint32_t i = 0;
      while (i < lines.size()) {
        if (lines[i].kind == DiffLine::Kind::Same) {
          rows_.push_back({Row::Kind::Line, f, h, {old_number++, i}, {new_number++, i}});
          ++i;
          continue;
        }
        if (layout_ == DiffLayout::OneColumn) {
          if (lines[i].kind == DiffLine::Kind::Removed) {
            rows_.push_back({Row::Kind::Line, f, h, {old_number++, i}, {}});
          } else {
            rows_.push_back({Row::Kind::Line, f, h, {}, {new_number++, i}});
          }
          ++i;
          continue;
        }
        // Side by side: a run of removed lines faces the added lines after it.
        std::uint32_t removed_end = i;
        while (removed_end < lines.size() && lines[removed_end].kind == DiffLine::Kind::Removed) ++removed_end;
        std::uint32_t added_end = removed_end;
        while (added_end < lines.size() && lines[added_end].kind == DiffLine::Kind::Added) ++added_end;
        // The line at `i` is removed or added, so at least one of the runs is not empty and the
        // loop moves on. Added lines with no removed ones before them get rows with an empty old
        // side.
        const std::uint32_t removed = removed_end - i, added = added_end - removed_end;
        for (std::uint32_t k = 0; k < std::max(removed, added); ++k) {
          Row row{Row::Kind::Line, f, h};
          if (k < removed) row.old_side = {old_number++, i + k};
          if (k < added) row.new_side = {new_number++, removed_end + k};
          rows_.push_back(row);
        }
        i = added_end;
      }
    }
  }
}

// At offset 1000 and height 600 the first row seen is 50 and 31 are seen, so rows 40 up to but not
// including 91 are drawn. The extra one counts because a view that starts inside a row touches one
// more. An offset past the end, as after a switch to fewer rows, gives an empty range.
std::pair<std::size_t, std::size_t> DiffView::drawn_rows() const {
  const std::size_t first_seen = static_cast<std::size_t>(top_ / kRowHeight);
  const std::size_t seen = static_cast<std::size_t>((height_ + kRowHeight - 1) / kRowHeight) + 1;
  const std::size_t first = std::min(first_seen > kSpare ? first_seen - kSpare : 0, rows_.size());
  const std::size_t last = std::min(first_seen + seen + kSpare, rows_.size());
  return {first, last};
}

Element DiffView::draw_cell(const std::string& id, const DiffFile& file, const DiffHunk& hunk, const Side& side,
                            const char* which) const {
  if (side.number == 0) return row(id, {text(id + "-n", "").cls("diff-number")}).cls("diff-cell none");
  const DiffLine& line = hunk.lines[side.line];
  const char* tone = line.kind == DiffLine::Kind::Added ? "added" : line.kind == DiffLine::Kind::Removed ? "removed" : "same";
  Element code = box(id + "-code").cls("diff-code");
  std::size_t at = 0, k = 0;
  const auto piece = [&](std::size_t start, std::size_t end, std::string tone_class) {
    Element part = text(id + "-" + std::to_string(k++), line.text.substr(start, end - start));
    if (!tone_class.empty()) part.cls(std::move(tone_class));
    code.child(std::move(part));
  };
  // Runs again for each cell drawn in each frame, and sees one line at a time.
  if (highlighter_) {
    for (const auto& tinted : highlighter_(line.text, file.language)) {
      // Ranges must come in order; one that overlaps an earlier one, runs past the line or is
      // empty is passed over. For ten bytes and the ranges 0-3, 2-5 and 6-8, the pieces are 0-3
      // tinted, 3-6 plain, 6-8 tinted and 8-10 plain.
      if (tinted.start < at || tinted.end > line.text.size() || tinted.start >= tinted.end) continue;
      if (tinted.start > at) piece(at, tinted.start, {});
      piece(tinted.start, tinted.end, tinted.tone);
      at = tinted.end;
    }
  }
  // The untinted rest of the line; `k == 0` gives an empty line its one empty piece.
  if (at < line.text.size() || k == 0) piece(at, line.text.size(), {});
  Element cell = row(id, {text(id + "-n", std::to_string(side.number)).cls("diff-number"), std::move(code)})
                     .cls(std::string("diff-cell ") + tone + " " + which);
  if (line.no_newline) cell.attr("tip", "No newline at end of file");
  return cell;
}

Element DiffView::draw_row(const std::string& id, const Row& r) const {
  const DiffFile& file = files_[r.file];
  if (r.kind == Row::Kind::File) {
    return row(id, {text(id + "-name", header_ ? header_(file) : file.new_name).cls("heading")}).cls("diff-row diff-file");
  }
  const DiffHunk& hunk = file.hunks[r.hunk];
  if (r.kind == Row::Kind::Hunk) return row(id, {text(id + "-hunk", hunk.header)}).cls("diff-row diff-hunk");
  if (layout_ == DiffLayout::SideBySide) {
    return row(id, {draw_cell(id + "-old", file, hunk, r.old_side, "old"), draw_cell(id + "-new", file, hunk, r.new_side, "new")})
        .cls("diff-row two");
  }
  // One column: a line on both sides is the same line, shown once.
  const bool removed = r.new_side.number == 0;
  // An unchanged line shows its number in the new file.
  return row(id, {draw_cell(id + "-line", file, hunk, removed ? r.old_side : r.new_side, removed ? "old" : "new")})
      .cls("diff-row one");
}

// Row ids carry the index in rows_, not the place in the view, so a row keeps its id while the
// view scrolls and the next frame's tree can be matched to it.
Element DiffView::render(const std::string& id) const {
  const auto [first, last] = drawn_rows();
  Element area = scroll(id)
                     .cls(layout_ == DiffLayout::SideBySide ? "diff-view virtual two" : "diff-view virtual one")
                     .attr("scroll-to", std::to_string(openings_) + "," + std::to_string(opening_));
  // Of 1000 rows with 40 to 91 drawn, the gaps are 800 and 18180 pixels; with the 1020 drawn, that
  // is the full 20000.
  area.child(box(id + "-above").cls("diff-gap").attr("height", std::to_string(first * kRowHeight)));
  for (std::size_t i = first; i < last; ++i) area.child(draw_row(id + "-row-" + std::to_string(i), rows_[i]));
  area.child(box(id + "-below").cls("diff-gap").attr("height", std::to_string((rows_.size() - last) * kRowHeight)));
  return area;
}

}  // namespace tarnel::app::ui
