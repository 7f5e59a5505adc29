/*
 * Keeps one window standing as text and decides when it needs writing again. A run goes from
 * kept_in, which reads the file, through opening, which fits the result to the displays, to
 * opened, which sets the baseline. After that each note compares the latest standing with the last
 * one kept, and save writes it if the two still differ. read and write are counterparts, and read
 * refuses a whole line rather than repair part of it.
 */
#include "app/frame/frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/config/config.h"
#include "platform/file_io.h"
#include "text/text.h"

namespace tarnel::app::frame {

namespace {

// The words of a text split at any Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto ch = text::char_at(text, at);
    // Bytes that don't decode count as part of a word, so they later fail as a state word or a
    // number.
    const bool space = ch.valid && text::is_space(ch.c);
    if (space && in_word) out.push_back(text.substr(start, at - start));
    if (!space && !in_word) start = at;
    in_word = !space;
    at += ch.length;
  }
  if (in_word) out.push_back(text.substr(start));
  return out;
}

// The whole word must be a finite number: "12px", "inf" and "1e999" are refused. "+5" loses its
// sign and reads as 5, while "+-5" keeps the plus and fails.
std::optional<float> number(std::string_view word) {
  // from_chars takes a "-" but no "+".
  if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
  float value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string number_text(float value) {
  char buffer[64];
  // Gives the shortest fixed digits that read back as the same float, so an unmoved window
  // compares equal after a restart.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  return text == "-0" ? "0" : text;
}

std::string_view state_word(State state) {
  switch (state) {
    case State::Windowed: return "windowed";
    case State::Maximized: return "maximized";
    case State::Fullscreen: return "fullscreen";
  }
  return "windowed";
}

// The comparisons are strict, so touching edges don't overlap: a window at x = 1920 is off a
// display that spans 0 to 1920.
bool overlaps(const Bounds& a, const Bounds& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

Bounds centred(float width, float height, const std::vector<Bounds>& displays) {
  if (displays.empty()) return {0, 0, width, height};
  const Bounds& primary = displays.front();
  // Floored to whole pixels: 480 by 780 on a 1920 by 1080 display at the origin lands at (720,
  // 150).
  return {std::floor(primary.x + (primary.width - width) / 2), std::floor(primary.y + (primary.height - height) / 2),
          width, height};
}

}  // namespace

std::optional<Standing> read(std::string_view text) {
  auto parts = words(text);
  if (parts.size() != 5) return std::nullopt;
  Standing standing;
  if (parts[0] == "windowed") {
    standing.state = State::Windowed;
  } else if (parts[0] == "maximized") {
    standing.state = State::Maximized;
  } else if (parts[0] == "fullscreen") {
    standing.state = State::Fullscreen;
  } else {
    return std::nullopt;
  }
  float values[4];
  for (int i = 0; i < 4; ++i) {
    auto value = number(parts[static_cast<std::size_t>(i) + 1]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  standing.bounds = {values[0], values[1], values[2], values[3]};
  if (!(standing.bounds.width > 0) || !(standing.bounds.height > 0)) return std::nullopt;
  return standing;
}

std::string write(const Standing& standing) {
  const Bounds& b = standing.bounds;
  std::string line(state_word(standing.state));
  for (float value : {b.x, b.y, b.width, b.height}) line += " " + number_text(value);
  return line + "\n";
}

// Sizes are raised to the minimum before the overlap test. Any overlap with any display keeps the
// remembered place and state; with none, the window opens windowed and centred on the primary
// display at its remembered size.
Standing opening(const std::optional<Standing>& remembered, const std::vector<Bounds>& displays) {
  if (!remembered) return {State::Windowed, centred(first_width, first_height, displays)};
  Standing standing = *remembered;
  standing.bounds.width = std::max(standing.bounds.width, min_width);
  standing.bounds.height = std::max(standing.bounds.height, min_height);
  for (const auto& display : displays) {
    if (overlaps(standing.bounds, display)) return standing;
  }
  return {State::Windowed, centred(standing.bounds.width, standing.bounds.height, displays)};
}

Standing standing(const Standing& reported, const Bounds& current, const std::optional<Bounds>& display) {
  // On a display 1920 wide the limit is 1728, so a "maximized" window 1700 wide is taken as
  // windowed. With no display known, the report stands.
  if (reported.state == State::Maximized && display &&
      (current.width < 0.9f * display->width || current.height < 0.9f * display->height)) {
    return {State::Windowed, current};
  }
  return reported;
}

Frame Frame::kept_in(const std::optional<std::filesystem::path>& path) {
  Frame frame;
  frame.path_ = path;
  if (path) {
    if (auto text = platform::read_file(*path); text && text::is_utf8(*text)) frame.current_ = read(*text);
  }
  // What was read counts as already kept, so it isn't written back unchanged.
  frame.kept_ = frame.current_;
  return frame;
}

void Frame::opened(const Standing& standing) {
  current_ = standing;
  kept_ = standing;
  changed_ = false;
}

bool Frame::note(const Standing& standing) {
  // Taken even when the answer is false, so the pending save writes the last standing of a burst,
  // not the first.
  current_ = standing;
  if (changed_) return false;
  changed_ = current_ != kept_;
  return changed_;
}

void Frame::save() {
  // Cleared before the early returns, so the next change can make a save due again. A window moved
  // away and back before the save equals kept_ and writes nothing.
  changed_ = false;
  if (!current_ || current_ == kept_) return;
  kept_ = current_;
  if (!path_) return;
  config::write_small_file(*path_, write(*current_));
}

}  // namespace tarnel::app::frame
