#pragma once
// One property value back as Godot text. Values read from a file are
// "Variant" records of pieces: raw text, references to resources, and
// "NodePath" records (the path text as written and the node it names).
// A reference is written with the id its resource has in the file being
// written; a node path keeps the author's text for as long as it still
// leads to its node, else the shortest relative path replaces it.

#include <string>
#include <unordered_map>

#include "scene/graph/prop_value.h"
#include "scene/error.h"

namespace tarnel::scene::godot {

// The names of one write, read-only here.
struct Naming {
  std::unordered_map<graph::EntityId, std::string> ids;    // resource id texts in the file
  std::unordered_map<graph::EntityId, std::string> paths;  // scene paths of the nodes
};

// Appends the value; `holder` is the node whose line holds it (null for
// resource lines, tag pairs and connection fields). On failure the output
// may hold part of the value and the caller drops the whole file.
SceneResult<void> godot_write_value(std::string& out, const Naming& naming, const graph::PropValue& value,
                                    const graph::EntityId* holder);

// The NodePath text that leads from the holder to the target: the kept one
// when it still does, else the relative path followed by the kept text's
// sub-path. Also the rule by which a settled document rewrites its paths.
std::string fitting_node_path(std::string_view holder_path, std::string_view target_path, std::string_view kept);

}  // namespace tarnel::scene::godot
