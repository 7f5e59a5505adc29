#include "scene/godot/first_tag.h"

#include "text/text.h"

namespace tarnel::scene::godot {

std::string first_line_end(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

namespace {

bool is_first_tag(const Section& section) { return section.name == "gd_scene" || section.name == "gd_resource"; }

// Why a first tag's format is not one this reader reads, if it is not.
std::optional<SceneError> format_refusal(const Section& first) {
  const Found* format = pair_value(first, "format");
  if (!format) return SceneError::not_yet("a Godot file that does not say its format");
  if (format->text != "3" && format->text != "4") {
    return SceneError::not_yet("a Godot file of format " + std::string(format->text));
  }
  return std::nullopt;
}

}  // namespace

std::optional<SceneError> refused_format(std::string_view text) {
  auto first = first_tag_alone(text);
  if (!first || !is_first_tag(*first)) return std::nullopt;
  // A format written with bytes that are not text is left to the check of
  // the whole file, so that no message carries them.
  if (const Found* format = pair_value(*first, "format"); format && !text::is_utf8(format->text)) return std::nullopt;
  return format_refusal(*first);
}

SceneResult<FirstTag> read_first_tag(const Sections& sections, std::string_view text) {
  if (sections.list.empty() || !is_first_tag(sections.list[0])) {
    return std::unexpected(SceneError::unreadable("a file that is not a Godot scene or resource"));
  }
  const Section& first = sections.list[0];
  if (auto refusal = format_refusal(first)) return std::unexpected(std::move(*refusal));
  if (!first.lines.empty()) return std::unexpected(SceneError::unreadable("lines under a Godot file's first tag"));
  Document doc(first.name == "gd_scene");
  doc.tail = std::string(sections.tail);
  doc.line_end = first_line_end(text);
  doc.head.clear();
  for (const Pair& p : first.pairs) {
    if (p.key != "load_steps") doc.head.emplace_back(std::string(p.key), std::string(p.value.text));
  }
  doc.load_steps = load_steps_position(first.pairs);
  return FirstTag{std::move(doc), {first.lead, first.text}};
}

}  // namespace tarnel::scene::godot
