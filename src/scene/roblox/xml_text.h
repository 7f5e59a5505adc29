#pragma once
// The small tokenizer the Roblox XML reader walks a file with, and the text
// functions its reader and writer share. It knows only what Roblox files
// hold: start and end tags with quoted attributes, character data, comments,
// CDATA sections and processing instructions. Tokens are slices of the input;
// nothing is copied.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "scene/error.h"

namespace tarnel::scene::roblox::xml {

struct Token {
  enum class Kind { Open, Close, Other, End };
  Kind kind = Kind::End;
  std::string_view name;
  std::string_view attrs;  // Open: from the first white space after the name
  bool self_closing = false;
  std::size_t begin = 0;  // where the token starts in the text
  std::size_t end = 0;    // just past it
};

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
};

SceneResult<Token> next_token(Cursor& cursor);

// After a start tag that is not self-closing: where the element's end tag
// starts; the cursor is left after that end tag.
SceneResult<std::size_t> skip_element(Cursor& cursor, std::string_view name);

struct Attribute {
  std::optional<std::string_view> value;  // raw, nothing decoded
  std::size_t count = 0;                  // attributes in the whole text
};
SceneResult<Attribute> find_attribute(std::string_view attrs, std::string_view key);

// The five named entities and numeric character references, in one pass.
SceneResult<std::string> decode_entities(std::string_view text);

// An element's character data: its decoded text when it holds no "<", the
// content of a value that is exactly one CDATA section; else nothing.
std::optional<std::string> plain_text(std::string_view value);

void escape(std::string& out, std::string_view text);

// `<Item class="..." referent="...">`, the referent left out when absent.
std::string item_tag(std::string_view class_name, std::optional<std::string_view> referent);

// A line feed and `level` tabs.
void put_indent(std::string& out, std::size_t level);
// Nothing when the text is exactly the standard indentation for the level.
std::optional<std::string> lead_note(std::string_view text, std::size_t level);

std::string_view trim(std::string_view text);

}  // namespace tarnel::scene::roblox::xml
