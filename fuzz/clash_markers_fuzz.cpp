// A clash file's marker lines read from arbitrary bytes: nothing may crash
// or read out of bounds, divider lines are numbered in order, every piece
// lies inside the text in order, and a text that reads as holding a clash
// says it has marker lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ossel/combine/folder_copy.h"
#include "ossel/combine/markers.h"

namespace {

using namespace tarnel::ossel::combine;

// Whether `part` is a view into `text` at or after `from`.
bool inside(std::string_view text, std::string_view part, const char* from) {
  return part.empty() || (part.data() >= from && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool has_markers = scan_marker_lines(text);
  (void)looks_like_text("fuzz.txt", std::span(data, size));
  // Divider lines are counted in ascending order, never past the last line.
  std::uint64_t last = 0;
  const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (std::uint64_t number : divider_lines(text)) {
    if (number <= last || number > lines) __builtin_trap();
    last = number;
  }
  auto pieces = read_marker_pieces(text);
  if (!pieces) return 0;
  const char* from = text.data();
  for (const Piece& piece : *pieces) {
    if (const auto* plain = std::get_if<piece::Plain>(&piece)) {
      if (plain->lines.empty() || !inside(text, plain->lines, from)) __builtin_trap();
      from = plain->lines.data() + plain->lines.size();
    } else {
      const auto& clashing = std::get<piece::Clashing>(piece);
      if (!has_markers) __builtin_trap();
      if (!inside(text, clashing.first, from) || !inside(text, clashing.second, from)) __builtin_trap();
    }
  }
  return 0;
}
