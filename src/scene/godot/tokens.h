#pragma once
// The tokens of Godot's text scenes and resources. A value is never decoded:
// it is kept as the text it was written with, together with where the links
// inside it stand, so that an unchanged value is written back byte for byte
// and the merge only has to understand links.
//
// All scanning is over text already checked to be UTF-8; values borrow it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/error.h"

namespace tarnel::scene::godot {

// A position in one borrowed text; the scanners below move it.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
};

enum class LinkKind : std::uint8_t { ExtResource = 0, SubResource = 1, NodePath = 2 };

// One ExtResource, SubResource or NodePath call inside a value; offsets are
// within the value's text, from the call's first letter to just past its ")".
struct Link {
  std::string id;  // the unescaped quoted id, the bare digits, or the node path
  std::size_t start = 0;
  std::size_t end = 0;
  LinkKind kind = LinkKind::ExtResource;
  friend bool operator==(const Link&, const Link&) = default;
};

// One scanned value: its raw text and its links, in order, never overlapping.
struct Found {
  std::vector<Link> links;
  std::string_view text;
};

// Brackets a value may nest.
inline constexpr std::size_t kMaxValueDepth = 64;

// Moves past white space, control bytes and ";" comments (and a byte-order
// mark at the very start of the text).
void skip_gap(Cursor& cursor);
// A run of ASCII letters, digits and "_" (possibly empty).
std::string_view read_word(Cursor& cursor);
// Moves past the double-quoted text whose opening quote is at the position.
SceneResult<void> skip_string(Cursor& cursor);
// Skips blank text, then scans one value.
SceneResult<Found> scan_godot_value(Cursor& cursor);

SceneError ends_early();

}  // namespace tarnel::scene::godot
