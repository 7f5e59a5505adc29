#pragma once
// The JSON text a document was read from, with the byte range of every
// value in it. The writer copies the text of a value that is still exactly
// what was read, so whatever the merge left alone keeps its own layout
// (short lists on one line, blank lines, odd spacing) byte for byte; only
// the values that changed are laid out by the document's Style.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarnel::scene::gltf {

struct Span {
  std::size_t begin = 0, end = 0;
  // One per array element or object member, in text order; empty when the
  // text repeats a member name (the value then has fewer members than the text).
  std::vector<Span> items;
};

struct SourceText {
  std::string text;
  Json value;  // what `text` parses to
  Span root;

  // `text` must be the text `value` was parsed from.
  static std::shared_ptr<const SourceText> of(std::string_view text, const Json& value);
};

}  // namespace tarnel::scene::gltf
