#pragma once
// The first tag of a Godot file, [gd_scene ...] or [gd_resource ...], which
// says the file's format; reading starts from the document it makes.

#include "scene/godot/document.h"
#include "scene/godot/sections.h"

namespace tarnel::scene::godot {

struct FirstTag {
  Document doc;
  std::pair<std::string_view, std::string_view> as_written;  // the tag's lead and text
};

// Formats 3 and 4 only; the document has an empty graph. `text` is the
// file's text, whose first line end the document keeps.
SceneResult<FirstTag> read_first_tag(const Sections& sections, std::string_view text);

// The refusal of a file whose first tag says a format this reader does not
// read, or none; checked before anything else so that such a file is refused
// for its format whatever else in it would not read.
std::optional<SceneError> refused_format(std::string_view text);

// "\r\n" when the text's first line ends so, else "\n".
std::string first_line_end(std::string_view text);

}  // namespace tarnel::scene::godot
