#include "scene/godot/first_tag.h"

namespace tarnel::scene::godot {

std::string first_line_end(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

SceneResult<FirstTag> read_first_tag(const Sections& sections, std::string_view text) {
  if (sections.list.empty() || (sections.list[0].name != "gd_scene" && sections.list[0].name != "gd_resource")) {
    return std::unexpected(SceneError::unreadable("a file that is not a Godot scene or resource"));
  }
  const Section& first = sections.list[0];
  const Found* format = pair_value(first, "format");
  if (!format) return std::unexpected(SceneError::not_yet("a Godot file that does not say its format"));
  if (format->text != "3" && format->text != "4") {
    return std::unexpected(SceneError::not_yet("a Godot file of format " + std::string(format->text)));
  }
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
