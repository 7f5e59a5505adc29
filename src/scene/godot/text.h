#pragma once
// Godot's quoted texts, the ids of its resources, and the one form in which
// the scene graph holds a Godot value that is not cut into pieces.

#include <optional>
#include <string>
#include <string_view>

#include "scene/graph/prop_value.h"

namespace tarnel::scene::godot {

// What the inside of a quoted text stands for; nothing for an escape other
// than \" \' \\ \n \r \t, or a backslash at the end.
std::optional<std::string> unescape(std::string_view inside);
// The unescaped inside of a text that begins and ends with a double quote.
std::optional<std::string> unquote(std::string_view text);
// The text as a quoted Godot text; `unescape` of its inside gives it back.
std::string quote(std::string_view text);
// An id written bare as digits, or quoted: id=3 and id="3" both give 3.
std::optional<std::string> plain_or_unquoted(std::optional<std::string_view> value);

// The named record "Variant" holding one text piece.
graph::PropValue literal(std::string text);

inline constexpr std::string_view kVariant = "Variant";
inline constexpr std::string_view kNodePathRecord = "NodePath";
inline constexpr std::string_view kConnectionRecord = "Connection";

}  // namespace tarnel::scene::godot
