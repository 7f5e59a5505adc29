#pragma once
// Reading a Godot text scene (.tscn) or resource (.tres). Entity ids stay
// the same across versions of a file even where Godot renumbered its ids:
// external resources go by their uid (else their type and path), nodes by
// their unique_id (else their path from the first node). Reading ends by
// running the writer over the new document, which proves that the file
// comes back byte for byte.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "scene/godot/document.h"
#include "scene/godot/sections.h"

namespace tarnel::scene::godot {

SceneResult<Document> parse(std::span<const std::uint8_t> bytes);
// The unique_ids (digits as written) that a read may take as node ids.
using UniqueIds = std::unordered_set<std::string>;
// As above, with a node whose unique_id is not among `usable` named by its
// path, as if it had none.
SceneResult<Document> parse(std::span<const std::uint8_t> bytes, const UniqueIds& usable);
// parse, then the document's graph.
SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes);

// The names of a section's lines in file order, or nothing when they are
// already in byte order.
std::optional<std::vector<std::string>> line_order(const Section& section);

}  // namespace tarnel::scene::godot
