/*
 * Builds small pieces of interface as element trees, with no state kept between calls. The sound
 * drawing is split in two: waveform_bars works out the geometry in floats, and waveform rounds it
 * to whole pixels and turns it into nested boxes. The marks work the same way: legend lays out one
 * entry per pair it is given and asks mark_text for the words. Element ids are built from the
 * caller's id or from a position in the list, so equal names in one list still get different ids.
 */
#include "app/dialogs/thumb.h"

#include <algorithm>
#include <cmath>

#include "app/messages/messages.h"

namespace tarnel::app::dialogs {

using messages::word;

// A value outside the enumerators falls through the switch to the same icon as no kind at all.
std::string_view kind_icon(std::optional<PreviewKind> kind) {
  if (!kind) return "file";
  switch (*kind) {
    case PreviewKind::Picture: return "image";
    case PreviewKind::Model: return "box";
    case PreviewKind::Sound: return "audio-lines";
    case PreviewKind::Thumbnail: return "package";
    case PreviewKind::Level: return "map";
  }
  return "file";
}

// The side is rounded to a whole pixel and a negative one becomes 0: 47.6 is written as "48", -3
// as "0".
ui::Element tinted_box(ui::Element parent, const std::string& id, std::optional<PreviewKind> kind, float side) {
  const std::string px = std::to_string(std::lround(std::max(side, 0.0f)));
  parent.child(ui::box(id, {ui::box(id + "-fill", {ui::icon(id + "-icon", std::string(kind_icon(kind)))}).cls("preview-fill")})
                   .cls("tinted-box")
                   .attr("width", px)
                   .attr("height", px));
  return parent;
}

// A folder with no branch skips the first test, so the answer then depends on the team's saved
// work alone.
bool unsaved_elsewhere(const verbs::Status& status, const tolva_client::Presence& presence) {
  if (status.branch && *status.branch == presence.work) return false;
  return std::ranges::none_of(status.team, [&](const verbs::TeamWork& work) { return work.branch == presence.work; });
}

// A bar is 2 wide with a gap of 1 after it, except after the last, so k bars take 3k - 1. A width
// of 100 fits floor(101 / 3) = 33 bars, which take 98, and the 2 left over are halved to start the
// first bar at left + 1. No slices, or no room for one bar, gives an empty list.
std::vector<Bar> waveform_bars(std::span<const Slice> slices, float left, float top, float width, float height,
                               float share) {
  std::vector<Bar> bars;
  const long fit = static_cast<long>(std::floor((width + 1) / 3));
  const std::size_t n = slices.size();
  if (fit <= 0 || n == 0) return bars;
  // NaN is caught first because clamp would let it through to lround, which has no defined result
  // for it.
  const float held = std::isnan(share) ? 0.0f : std::clamp(share, 0.0f, 1.0f);
  // Even a share of 0 shows one bar. The early return above guarantees that fit is at least 1, as
  // clamp needs its limits in order.
  const long shown = std::clamp(std::lround(held * static_cast<float>(fit)), 1L, fit);
  const float half = height / 2, middle = top + half;
  const float x0 = left + (width - static_cast<float>(fit * 3 - 1)) / 2;
  for (long m = 0; m < shown; ++m) {
    // Slices are dealt out in integer steps that leave none over: 10 slices on 4 bars give 0-2,
    // 2-5, 5-7 and 7-10, each end excluded. With fewer slices than bars the end is pushed to from
    // + 1, so neighbouring bars repeat a slice instead of having none.
    const std::size_t from = n * static_cast<std::size_t>(m) / static_cast<std::size_t>(shown);
    const std::size_t to = std::max(n * static_cast<std::size_t>(m + 1) / static_cast<std::size_t>(shown), from + 1);
    // Both extremes start at the middle line, so a stretch of NaN samples comes out as silence.
    float high = 0, low = 0;
    for (std::size_t i = from; i < to && i < n; ++i) {
      if (!std::isnan(slices[i].second)) high = std::max(high, slices[i].second);
      if (!std::isnan(slices[i].first)) low = std::min(low, slices[i].first);
    }
    const float y_top = middle - std::min(high, 1.0f) * half;
    const float y_bottom = middle - std::max(low, -1.0f) * half;
    float bar = y_bottom - y_top;
    if (bar <= 1) bar = 1;
    bars.push_back({x0 + 3.0f * static_cast<float>(m), std::min(middle - bar / 2, y_top), 2, bar});
  }
  return bars;
}

ui::Element waveform(const std::string& id, std::span<const Slice> slices, float width, float height, float share) {
  // Each bar is a column: the gap above it, then the bar.
  ui::Element area = ui::row(id).cls("waveform").attr("width", std::to_string(std::lround(width))).attr("height",
                                                                                                     std::to_string(std::lround(height)));
  const auto bars = waveform_bars(slices, 0, 0, width, height, share);
  // The spacer stands in for the left margin of the first bar. Without bars the area stays empty
  // but keeps its size.
  if (!bars.empty()) {
    area.child(ui::box(id + "-lead").attr("width", std::to_string(std::max(0L, std::lround(bars.front().x)))));
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::string bar = id + "-" + std::to_string(i);
    area.child(ui::column(bar, {ui::box(bar + "-above").attr("height", std::to_string(std::lround(bars[i].y))),
                                ui::box(bar + "-bar").cls("wave-bar").attr("height", std::to_string(std::max(1L, std::lround(bars[i].height))))})
                   .cls("wave-column"));
  }
  return area;
}

std::optional<ui::Element> parts(const std::vector<std::string>& names, std::size_t more, bool clash) {
  if (names.empty()) return std::nullopt;
  ui::Element listed = ui::column("parts-listed").cls(clash ? "column parts clash" : "column parts");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string n = std::to_string(i);
    // "mark-4" carries the number of Mark::Clashing, the same class legend builds from the
    // enumerator.
    listed.child(ui::row("part-" + n, {ui::icon("part-icon-" + n, clash ? "triangle-alert" : "box").cls(clash ? "mark-4" : "faint"),
                                       ui::text("part-name-" + n, names[i]).cls("ellipsis grow")})
                     .cls("row part"));
  }
  if (more > 0) listed.child(ui::text("parts-more", word("common.and_more", {{"count", std::to_string(more)}})).cls("faint indent-6"));
  return ui::scroll("parts", {std::move(listed)}).cls("parts-scroll xs");
}

std::string_view mark_colour(Mark mark) {
  switch (mark) {
    case Mark::Changed: return "#6E62E5";
    case Mark::TheirChange: return "#0EA5B7";
    case Mark::Added: return "#2FA866";
    case Mark::Removed: return "#E0484F";
    case Mark::Clashing: return "#F0741A";
  }
  return "#6E62E5";
}

// The clash flag only alters Changed, which becomes "mine" to stand against "theirs".
std::string mark_text(Mark mark, bool clash) {
  switch (mark) {
    case Mark::Changed: return word(clash ? "common.mine" : "marks.changed");
    case Mark::TheirChange: return word("common.theirs");
    case Mark::Added: return word("marks.added");
    case Mark::Removed: return word("marks.removed");
    case Mark::Clashing: return word("marks.clash");
  }
  return {};
}

ui::Element legend(const std::vector<std::pair<Mark, std::size_t>>& marks, bool clash) {
  ui::Element row = ui::row("marks").cls("row wrap legend xs muted");
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::string n = std::to_string(i);
    const auto [mark, count] = marks[i];
    // The class comes from the enumerator's number, Changed giving "mark-0", so reordering Mark
    // would change which style each entry gets.
    row.child(ui::row("mark-" + n, {ui::box("mark-dot-" + n).cls("dot mark-" + std::to_string(static_cast<int>(mark))),
                                    ui::text("mark-text-" + n, mark_text(mark, clash)),
                                    ui::text("mark-count-" + n, std::to_string(count)).cls("faint")})
                  .cls("row tight"));
  }
  return row;
}

}  // namespace tarnel::app::dialogs
