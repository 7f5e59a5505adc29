#pragma once
// A Unity scene or prefab: one object per YAML document, each with its class
// number, fileID, stripped mark, class name and fields, in file order. The
// two header lines are fixed and not kept. Parsing checks the layout only;
// the object graph checks that fileIDs are unique and links agree.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "scene/unity/yaml.h"

namespace tarnel::scene::unity {

struct Object {
  std::uint32_t class_id = 0;
  std::int64_t file_id = 0;  // never 0
  bool stripped = false;
  std::string class_name;  // the document's one top-level member, as written
  Node node;               // normally a Map of the fields
  friend bool operator==(const Object&, const Object&) = default;
};

struct Document {
  std::vector<Object> objects;
  bool crlf = false;  // every line ends in CR LF (else every line in LF)
  // Spaces after the last line end: a last line of spaces only, which Unity
  // opens, kept so the file comes back as it was.
  std::string tail;

  // Unity's own layout; a document read from a file in that layout comes
  // back byte for byte. Never fails.
  platform::Bytes write() const;

  friend bool operator==(const Document&, const Document&) = default;
};

SceneResult<Document> parse(std::span<const std::uint8_t> bytes);

// A signed 64-bit decimal written exactly as `file_id_text` writes it (no
// plus, no leading zeros, no "-0").
std::optional<std::int64_t> parse_file_id(std::string_view text);
std::string file_id_text(std::int64_t id);

}  // namespace tarnel::scene::unity
