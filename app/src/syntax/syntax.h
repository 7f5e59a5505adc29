#pragma once
// Colouring for the side-by-side text comparison: which language a file is
// in, and the pieces of a text worth a colour of their own. A small
// single-pass scanner with one table of rules per language, not a parser:
// it must stay fast on any text and never fail, whatever the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnel::app::syntax {

enum class Piece : std::uint8_t {
  Comment = 0,  // line and block comments, long comments
  String = 1,   // quoted and long string literals
  Number = 2,
  Keyword = 3,  // keywords, "@" words, directives, table headers
  Builtin = 4,  // true, false, null, self and the like
  Name = 5,     // data keys, JSON object keys, a word called as a function
};

// A byte range of the text (end excluded) and its kind.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  Piece kind = Piece::Comment;
  friend bool operator==(const Span&, const Span&) = default;
};

// "c", "c#", "python", "javascript", "rust", "shell", "gdscript", "luau",
// "json", "yaml" or "toml", from the path's extension; nothing otherwise.
std::optional<std::string_view> language(std::string_view path);

// The pieces in increasing order, never overlapping; none for an unknown
// language.
std::vector<Span> pieces(std::string_view language, std::string_view text);

}  // namespace tarnel::app::syntax
