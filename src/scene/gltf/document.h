#pragma once
// A parsed glTF 2.0 file, .gltf text or .glb container, with what writing it
// back in its own layout needs: the top-level JSON object with member order
// and number texts as read, the layout of its text (Style), and for a .glb
// the BIN chunk and every later byte, verbatim.
//
// The form is decided by the first four bytes, never by the file's name.
// Documents are plain values their caller owns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/bytes.h"
#include "scene/gltf/source_text.h"
#include "scene/error.h"

namespace tarnel::scene::gltf {

using Bytes = platform::Bytes;

// How the JSON text was laid out.
struct Style {
  std::string tail;                   // trailing white space of the text (a .glb's padding spaces too)
  std::optional<std::string> indent;  // what begins the second line; absent on one line
  std::string newline = "\n";         // "\r\n" when the text uses it anywhere
  std::string colon = ":";            // ":", ": " or " : "
  std::string comma = ",";            // "," or ", "
  bool ascii = true;                  // every byte below 0x80: the writer escapes the rest

  static Style of(std::string_view text);
  friend bool operator==(const Style&, const Style&) = default;
};

struct GlbParts {
  std::optional<Bytes> bin;  // the BIN chunk's data as stored, padding included
  Bytes rest;                // every byte after the BIN chunk (or after the JSON chunk), never interpreted
  bool pad = false;          // the writer pads chunks to 4 bytes: only combined documents
  friend bool operator==(const GlbParts&, const GlbParts&) = default;
};

struct Document {
  Json json;  // always an object
  Style style;
  std::optional<GlbParts> glb;
  // The text read (for a combined document, ours'): values still equal to
  // what it holds at the same place are written as they stood there.
  std::shared_ptr<const SourceText> source;

  static SceneResult<Document> from_text(std::string_view text, std::optional<GlbParts> glb);
  // The file's bytes: a parsed document comes back byte for byte; never fails.
  Bytes write() const;

  // The source is how the document is written, not what it holds.
  friend bool operator==(const Document& a, const Document& b) {
    return a.json == b.json && a.style == b.style && a.glb == b.glb;
  }
};

// Values nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 48;

SceneResult<Document> parse(std::span<const std::uint8_t> bytes);

struct Chunk {
  std::span<const std::uint8_t> data;
  std::uint32_t type = 0;
  std::size_t next = 0;  // the offset just past the data
};
SceneResult<Chunk> read_chunk(std::span<const std::uint8_t> bytes, std::size_t offset);

// 1 for a scalar or an empty list or object, else 1 more than the deepest element.
std::size_t json_depth(const Json& value);

// The writer's parts.
void write_json(const Style& style, std::string& out, const Json& value, std::size_t depth);
// The same, copying the source's text of every value still equal to the
// source's value at the same place (members matched by name, elements by place).
void write_json_kept(const Style& style, std::string& out, const Json& value, std::size_t depth,
                     const SourceText& source, const Json* was, const Span* span);
void write_break(const Style& style, std::string& out, std::size_t depth);
void write_json_string(const Style& style, std::string& out, std::string_view text);
void put_glb_chunk(Bytes& out, std::uint32_t type, std::span<const std::uint8_t> data, bool pad, std::uint8_t pad_byte);

}  // namespace tarnel::scene::gltf
