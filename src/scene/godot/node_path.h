#pragma once
// Node names and node paths. A scene path names a node from the first node:
// "." for the first node itself, its children by name, deeper nodes by the
// names below the first node joined by "/". NodePath texts in a file are
// relative to the node whose line holds them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::godot {

// Not empty, not "." or "..", without "/" or ":", and not beginning with
// "%" (which would make a path through it name a unique node).
bool node_name_allowed(std::string_view name);
// "." or names that are neither empty, "." nor "..", without ":" and not
// beginning with "%": so absolute paths, paths through ".." and unique-name
// paths are not followed.
bool node_path_followable(std::string_view path);
// The scene path of the node that a NodePath text names from the holder
// (the part after the first ":" is a property and is dropped); nothing for
// a text that leaves the scene, goes through a unique name, or is empty.
std::optional<std::string> resolve_node_path(std::string_view holder, std::string_view text);
// The shortest path text that leads from one scene path to another.
std::string relative_node_path(std::string_view from, std::string_view to);

// The names of a scene path; "." has none.
std::vector<std::string_view> path_names(std::string_view path);
// A child's scene path.
std::string child_path(std::string_view parent, std::string_view name);
// The scene path of every node of a Godot document's graph; a node whose
// parent is no node counts as a first node, ".".
std::unordered_map<graph::EntityId, std::string> scene_paths(const graph::SceneGraph& graph);
// The part of a NodePath text from its first ":" on (a property), or nothing.
std::string_view sub_path(std::string_view text);

}  // namespace tarnel::scene::godot
