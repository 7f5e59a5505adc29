/*
 * Merges two edited texts against their common base. Lines become numbers, each side is diffed
 * against the base, and RowBuilder walks both change lists together, giving a row wherever a side
 * departs from the base. Nearby clashes are joined, then the rows become an ordered list of line
 * ranges, with everything no row claims coming from ours. Rendering only follows that list, so a
 * clash can be settled one way or another without merging again.
 */
#include "tree/text_merge.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "text/text.h"
#include "tree/line_diff.h"
#include "tree/same_change.h"

namespace tarnel::tree::conflict {
namespace {

// Numbers every distinct line, one numbering shared by all texts given, so
// that equal lines get equal numbers wherever they stand.
class LineNumbering {
 public:
  // A line not met before gets the count of numbers given so far, so numbers run from 0 without
  // gaps: "a", "b", "a" gives 0, 1, 0.
  std::vector<std::uint32_t> number(const std::vector<std::string>& text_lines) {
    std::vector<std::uint32_t> out;
    out.reserve(text_lines.size());
    for (const auto& line : text_lines) {
      auto [it, inserted] = ids_.try_emplace(line, static_cast<std::uint32_t>(ids_.size()));
      out.push_back(it->second);
    }
    return out;
  }

 private:
  // The keys are views into the strings passed to `number`, so those must stay alive and unchanged
  // while the numbering is in use.
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// Ours also stands for a stretch both sides changed alike, since ours' text already holds it.
enum class RowKind { Ours, Theirs, Clash };

struct Row {
  std::size_t base_start, ours_start, ours_end, theirs_start, theirs_end;
  RowKind kind;
};

std::size_t shifted(std::size_t position, std::ptrdiff_t offset) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(position) + offset);
}

// Lines written minus lines removed: a change turning 4 lines into 1 gives -3, hence the signed
// type.
std::ptrdiff_t growth(const Change& c) {
  return static_cast<std::ptrdiff_t>(c.b_end - c.b_start) -
         static_cast<std::ptrdiff_t>(c.a_end - c.a_start);
}

using Lines = std::span<const std::uint32_t>;

// A stretch of the base where both sides' changes are compared as one.
struct Group {
  std::size_t lo = 0, hi = 0;
  // Net lines added by each side's changes in the group, needed to map hi, but not lo, into that
  // side.
  std::ptrdiff_t d_ours = 0, d_theirs = 0;
};

class RowBuilder {
 public:
  // Ours' and theirs' lines and changes against the base, and the finder
  // over them; all must outlive the builder.
  RowBuilder(Lines ours, Lines theirs, const std::vector<Change>& a, const std::vector<Change>& b,
             const SameChangeFinder& same)
      : ours_(ours), theirs_(theirs), a_(a), b_(b), same_(same) {}

  // take_group is reached only with changes left on both sides, because once one side runs out the
  // other stands alone. The rows are moved out at the end, so a builder serves for one call.
  std::vector<Row> build() {
    while (ia_ < a_.size() || ib_ < b_.size()) {
      if (ia_ < a_.size() && ours_stands_alone()) {
        take_ours_alone(a_[ia_++]);
      } else if (ib_ < b_.size() && theirs_stands_alone()) {
        take_theirs_alone(b_[ib_++]);
      } else {
        take_group();
      }
    }
    return std::move(rows_);
  }

 private:
  // A change stands alone when it ends before the other side's next one
  // begins and may not be the same as a later change of the other side,
  // which the diffs could have placed a few lines away.
  bool ours_stands_alone() const {
    if (ib_ == b_.size()) return true;
    // Strictly less, so changes that merely touch, such as ours on base [2, 3) and theirs
    // inserting at 3, go into a group.
    return a_[ia_].a_end < b_[ib_].a_start && !same_.theirs_like(a_[ia_], ib_);
  }
  bool theirs_stands_alone() const {
    if (ia_ == a_.size()) return true;
    return b_[ib_].a_end < a_[ia_].a_start && !same_.ours_like(b_[ib_], ia_);
  }

  // Theirs has no untaken change up to the end of this one, so its offset alone finds the matching
  // stretch there.
  void take_ours_alone(const Change& c) {
    rows_.push_back({c.a_start, c.b_start, c.b_end, shifted(c.a_start, theirs_offset_),
                     shifted(c.a_end, theirs_offset_), RowKind::Ours});
    ours_offset_ += growth(c);
  }

  void take_theirs_alone(const Change& c) {
    rows_.push_back({c.a_start, shifted(c.a_start, ours_offset_), shifted(c.a_end, ours_offset_),
                     c.b_start, c.b_end, RowKind::Theirs});
    theirs_offset_ += growth(c);
  }

  void take_ours_into(Group& g) {
    const Change& c = a_[ia_++];
    g.hi = std::max(g.hi, c.a_end);
    g.d_ours += growth(c);
    // Stretching hi over the look-alike makes take_group's loop take it, along with everything
    // lying between the two.
    if (auto like = same_.theirs_like(c, ib_)) g.hi = std::max(g.hi, b_[*like].a_end);
  }

  void take_theirs_into(Group& g) {
    const Change& c = b_[ib_++];
    g.hi = std::max(g.hi, c.a_end);
    g.d_theirs += growth(c);
    if (auto like = same_.ours_like(c, ia_)) g.hi = std::max(g.hi, a_[*like].a_end);
  }

  // The next changes of both sides, every change that touches them and
  // every change that may be the same as one taken.
  void take_group() {
    Group g{std::min(a_[ia_].a_start, b_[ib_].a_start), 0, 0, 0};
    take_ours_into(g);
    take_theirs_into(g);
    // Taking from one side can raise hi far enough to reach the other, so this repeats until a
    // pass takes nothing. With ours at [2, 6) and [9, 10), theirs at [3, 4) and [6, 9), and no
    // look-alikes, hi goes 6, 9, 10 and all four join.
    for (bool took = true; took;) {
      took = false;
      while (ia_ < a_.size() && a_[ia_].a_start <= g.hi) {
        take_ours_into(g);
        took = true;
      }
      while (ib_ < b_.size() && b_[ib_].a_start <= g.hi) {
        take_theirs_into(g);
        took = true;
      }
    }
    std::size_t ours_start = shifted(g.lo, ours_offset_);
    // Untaken changes now start past hi, so the growth taken so far maps it exactly. For base [2,
    // 6), an ours offset of 1 and a group growth of 2, ours spans [3, 9).
    std::size_t ours_end = shifted(g.hi, ours_offset_ + g.d_ours);
    std::size_t theirs_start = shifted(g.lo, theirs_offset_);
    std::size_t theirs_end = shifted(g.hi, theirs_offset_ + g.d_theirs);
    auto ours_lines = ours_.subspan(ours_start, ours_end - ours_start);
    auto theirs_lines = theirs_.subspan(theirs_start, theirs_end - theirs_start);
    if (std::ranges::equal(ours_lines, theirs_lines)) {
      rows_.push_back({g.lo, ours_start, ours_end, theirs_start, theirs_end, RowKind::Ours});
    } else {
      // Equal lines between hunks get no row and so come from ours. Hunk positions count from the
      // start of the subspans, hence the added starts.
      for (const Change& c : line_hunks(ours_lines, theirs_lines)) {
        rows_.push_back({g.lo, ours_start + c.a_start, ours_start + c.a_end,
                         theirs_start + c.b_start, theirs_start + c.b_end, RowKind::Clash});
      }
    }
    ours_offset_ += g.d_ours;
    theirs_offset_ += g.d_theirs;
  }

  Lines ours_, theirs_;
  const std::vector<Change>& a_;
  const std::vector<Change>& b_;
  const SameChangeFinder& same_;
  std::size_t ia_ = 0, ib_ = 0;
  std::ptrdiff_t ours_offset_ = 0, theirs_offset_ = 0;
  std::vector<Row> rows_;
};

// Clashes at most this many lines apart in ours are shown as one.
constexpr std::size_t kClashJoinDistance = 3;

// Only the last row kept is compared, so a settled row between two clashes keeps them apart. The
// gap's lines are equal on both sides and become part of the clash: after ours [4, 6), a clash
// starting at 9 joins and one at 10 does not.
std::vector<Row> join_clashes(const std::vector<Row>& rows) {
  std::vector<Row> joined;
  for (const Row& row : rows) {
    if (row.kind == RowKind::Clash && !joined.empty() && joined.back().kind == RowKind::Clash &&
        row.ours_start <= joined.back().ours_end + kClashJoinDistance) {
      joined.back().ours_end = row.ours_end;
      joined.back().theirs_end = row.theirs_end;
    } else {
      joined.push_back(row);
    }
  }
  return joined;
}

// The cursor marks how far ours has been dealt with. Ours rows leave it alone, so their lines flow
// into the next Ours part. For 10 lines and one row replacing ours [4, 5) by theirs [4, 6), the
// parts are Ours [0, 4), Theirs [4, 6), Ours [5, 10).
std::vector<Part> rows_to_parts(const std::vector<Row>& rows, std::size_t ours_count) {
  std::vector<Part> parts;
  std::size_t cursor = 0;
  for (const Row& row : rows) {
    if (row.kind == RowKind::Ours) continue;
    if (cursor < row.ours_start) parts.push_back(part::Ours{cursor, row.ours_start});
    if (row.kind == RowKind::Theirs) {
      parts.push_back(part::Theirs{row.theirs_start, row.theirs_end});
    } else {
      parts.push_back(
          part::Clash{row.base_start, row.ours_start, row.ours_end, row.theirs_start, row.theirs_end});
    }
    cursor = row.ours_end;
  }
  if (cursor < ours_count) parts.push_back(part::Ours{cursor, ours_count});
  return parts;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The line ending a side uses around position i: "\n", "\r\n", or nothing
// when the side cannot tell.
std::optional<std::string_view> line_ending_at(const std::vector<std::string>& text_lines,
                                               std::size_t i) {
  if (text_lines.empty()) return std::nullopt;
  std::size_t j = std::min(i, text_lines.size() - 1);
  const std::string& line = text_lines[j];
  if (ends_with(line, "\n")) {
    if (line == "\n") return "\n";
    return ends_with(line, "\r\n") ? "\r\n" : "\n";
  }
  // Only a text's last line can lack an ending, so the line before it decides; a text of one such
  // line gives no answer.
  if (j == 0) return std::nullopt;
  const std::string& previous = text_lines[j - 1];
  if (previous.size() < 2) return "\n";
  return ends_with(previous, "\r\n") ? "\r\n" : "\n";
}

// Ours decides only when it uses "\n"; otherwise theirs is asked, then the base. Ours with "\r\n"
// against theirs with "\n" thus gives "\n".
std::string_view marker_ending(const TextMerge& merge, const part::Clash& clash) {
  if (line_ending_at(merge.ours, clash.ours_start) == "\n") return "\n";
  if (auto theirs = line_ending_at(merge.theirs, clash.theirs_start)) return *theirs;
  if (line_ending_at(merge.base, clash.base_start) == "\r\n") return "\r\n";
  return "\n";
}

void append_marker_line(std::string& out, char c, std::string_view label, std::string_view e) {
  out.append(7, c);
  // A line break in a label would split the marker line, so the label is cut at the first one.
  std::string_view first_line = label.substr(0, label.find_first_of("\r\n"));
  if (!first_line.empty()) {
    out += ' ';
    out += first_line;
  }
  out += e;
}

void append_lines(std::string& out, const std::vector<std::string>& text_lines, std::size_t start,
                  std::size_t end) {
  for (std::size_t i = start; i < end; ++i) out += text_lines[i];
}

// A side's lines between markers; a last line without an ending gets e so
// the next marker starts a line of its own.
void append_side(std::string& out, const std::vector<std::string>& text_lines, std::size_t start,
                 std::size_t end, std::string_view e) {
  append_lines(out, text_lines, start, end);
  if (start < end && !ends_with(text_lines[end - 1], "\n")) out += e;
}

}  // namespace

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::optional<TextMerge> merge_text(std::string_view base, std::string_view ours,
                                    std::string_view theirs) {
  // A byte 0 is itself valid UTF-8, so it needs a test of its own.
  for (std::string_view text : {base, ours, theirs}) {
    if (text.find('\0') != std::string_view::npos || !text::is_utf8(text)) return std::nullopt;
  }
  TextMerge merge{lines(base), lines(ours), lines(theirs), {}};
  LineNumbering numbering;
  auto base_ids = numbering.number(merge.base);
  auto ours_ids = numbering.number(merge.ours);
  auto theirs_ids = numbering.number(merge.theirs);
  auto ours_changes = line_hunks(base_ids, ours_ids);
  auto theirs_changes = line_hunks(base_ids, theirs_ids);
  SameChangeFinder same(base_ids, ours_ids, theirs_ids, ours_changes, theirs_changes);
  RowBuilder builder(ours_ids, theirs_ids, ours_changes, theirs_changes, same);
  merge.parts = rows_to_parts(join_clashes(builder.build()), merge.ours.size());
  return merge;
}

bool TextMerge::has_clash() const {
  return std::ranges::any_of(parts, [](const Part& p) { return std::holds_alternative<part::Clash>(p); });
}

std::optional<std::string> TextMerge::clean() const {
  if (has_clash()) return std::nullopt;
  // Without a clash no marker is written, so the mode and labels given here do not show in the
  // text.
  return render(RenderMode::Markers, "mine", "theirs");
}

std::string TextMerge::render(RenderMode mode, std::string_view first_label,
                              std::string_view second_label) const {
  std::string out;
  for (const Part& p : parts) {
    if (const auto* o = std::get_if<part::Ours>(&p)) {
      append_lines(out, ours, o->ours_start, o->ours_end);
    } else if (const auto* t = std::get_if<part::Theirs>(&p)) {
      append_lines(out, theirs, t->theirs_start, t->theirs_end);
    } else {
      const auto& clash = std::get<part::Clash>(p);
      // The mode settles clashes only; theirs' changes outside them are taken whichever mode is
      // given.
      if (mode == RenderMode::TakeOurs) {
        append_lines(out, ours, clash.ours_start, clash.ours_end);
      } else if (mode == RenderMode::TakeTheirs) {
        append_lines(out, theirs, clash.theirs_start, clash.theirs_end);
      } else {
        std::string_view e = marker_ending(*this, clash);
        append_marker_line(out, '<', first_label, e);
        append_side(out, ours, clash.ours_start, clash.ours_end, e);
        out += "=======";
        out += e;
        append_side(out, theirs, clash.theirs_start, clash.theirs_end, e);
        append_marker_line(out, '>', second_label, e);
      }
    }
  }
  return out;
}

}  // namespace tarnel::tree::conflict
