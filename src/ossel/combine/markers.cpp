/*
 * Recognises clash marker lines and cuts a text into plain and clashing pieces in one forward
 * walk. Nothing is copied: the pieces are views into the caller's text, which must outlive them.
 * The scans share one test for a marker line, while counting dividers uses a stricter test and its
 * own way of splitting lines.
 */
#include "ossel/combine/markers.h"

namespace tarnel::ossel::combine {
namespace {

constexpr std::size_t kMarkerLen = 7;

// The next line of `text` from `at`, its line feed included.
std::string_view line_at(std::string_view text, std::size_t at) {
  // For "a\nbc" the line at 0 is 2 bytes, feed included, and the line at 2 runs to the end. A line
  // inside the text is never empty, so loops that advance by its size always end.
  std::size_t feed = text.find('\n', at);
  return text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed + 1 - at);
}

}  // namespace

bool is_marker_line(std::string_view line, char marker) {
  // The feed has to go first, since the carriage return is the last byte only once the feed is
  // gone.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < kMarkerLen) return false;
  for (std::size_t i = 0; i < kMarkerLen; ++i) {
    if (line[i] != marker) return false;
  }
  // A longer run of the marker byte is content: in "<<<<<<<<" the byte at index 7 is '<', not a
  // space.
  return line.size() == kMarkerLen || line[kMarkerLen] == ' ';
}

bool scan_marker_lines(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::string_view line = line_at(text, at);
    if (is_marker_line(line, '<') || is_marker_line(line, '>')) return true;
    at += line.size();
  }
  return false;
}

bool is_divider_line(std::string_view line) { return line == "=======" || line == "=======\r"; }

std::vector<std::uint64_t> divider_lines(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::uint64_t number = 0;
  // For "a\n=======\n" this visits "a", "=======" and the empty piece after the last feed, and
  // gives 2.
  for (std::size_t at = 0;; ++number) {
    const std::size_t feed = text.find('\n', at);
    if (is_divider_line(text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at)))
      numbers.push_back(number + 1);
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return numbers;
}

std::optional<std::vector<Piece>> read_marker_pieces(std::string_view text) {
  std::vector<Piece> pieces;
  // `divided` and the first_ and second_ offsets mean something only while `open` is true;
  // `plain_start` only while it is false.
  bool open = false, divided = false;
  std::size_t plain_start = 0, first_start = 0, first_end = 0, second_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::string_view line = line_at(text, at);
    const std::size_t next = at + line.size();
    if (is_marker_line(line, '<')) {
      if (open) return std::nullopt;
      // Two clashes back to back leave at equal to plain_start, so no empty Plain comes between
      // them.
      if (at > plain_start) pieces.push_back(piece::Plain{text.substr(plain_start, at - plain_start)});
      open = true;
      divided = false;
      first_start = next;
    } else if (open && !divided && is_marker_line(line, '=')) {
      first_end = at;
      second_start = next;
      divided = true;
    } else if (is_marker_line(line, '>')) {
      if (!open || !divided) return std::nullopt;
      pieces.push_back(piece::Clashing{text.substr(first_start, first_end - first_start),
                                       text.substr(second_start, at - second_start)});
      open = false;
      plain_start = next;
    }
    at = next;
  }
  if (open) return std::nullopt;
  if (text.size() > plain_start) pieces.push_back(piece::Plain{text.substr(plain_start)});
  return pieces;
}

}  // namespace tarnel::ossel::combine
