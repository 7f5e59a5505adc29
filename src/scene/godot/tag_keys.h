#pragma once
// The keys of a tag: the order in which the writer puts them, and the
// names the reader keeps for marks of its own, which a tag may never use.

#include <string_view>

namespace tarnel::scene::godot {

// 0 to 11: uid, path, parent_id_path, owner, owner_uid_path, index,
// unique_id, node_paths, groups, any other key, instance_placeholder,
// instance. Keys of one rank keep their order.
int attribute_rank(std::string_view key);

// Whether a property name, without its "@", is one of the marks kept as
// sections or for the reader itself: editable, implied, connection:...
bool godot_meta_kind(std::string_view name);

// Property names of those marks.
inline constexpr std::string_view kImplied = "@implied";
inline constexpr std::string_view kEditable = "@editable";
inline constexpr std::string_view kConnectionPrefix = "@connection:";

}  // namespace tarnel::scene::godot
