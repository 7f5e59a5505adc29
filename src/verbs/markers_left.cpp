/*
 * Judges a clashing file by its text: marker lines decide first, and dividers are weighed against
 * the file's own count only when no such line is left.
 */
#include "verbs/markers_left.h"

#include "text/text.h"
#include "verbs/file_reads.h"
#include "verbs/markers.h"

namespace tarnel::verbs {
namespace {

std::uint64_t dividers_in_stage(context::Context& context, int stage, const std::string& path) {
  auto bytes = context.git.bytes({"show", ":" + std::to_string(stage) + ":" + path});
  // A failed read, as for a path without that stage, counts as no dividers.
  if (!bytes) return 0;
  return divider_lines(text::utf8_lossy(*bytes)).size();
}

}  // namespace

MarkersLeft markers_left(context::Context& context, const std::optional<ClashNote>& note, const std::string& path) {
  auto text = read_text_lossy(context.folder / path);
  if (!text) return {};
  if (has_marker_lines(*text)) return {MarkersLeft::State::Markers, {}, 0};
  std::vector<std::uint64_t> dividers = divider_lines(*text);
  if (dividers.empty()) return {};
  std::optional<std::int64_t> noted = note ? note->own_dividers(path) : std::nullopt;
  // Clamped before the cast, since a negative count would turn into a huge one and let every
  // divider pass.
  std::uint64_t own = noted ? static_cast<std::uint64_t>(std::max<std::int64_t>(*noted, 0))
                            : dividers_in_stage(context, 2, path) + dividers_in_stage(context, 3, path);
  if (dividers.size() > own) return {MarkersLeft::State::StrayDividers, std::move(dividers), own};
  return {};
}

}  // namespace tarnel::verbs
