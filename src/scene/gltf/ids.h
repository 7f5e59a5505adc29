#pragma once
// Ids of glTF entries that do not depend on their places, so three versions
// of one file give the same id to the same entry: "class:name" for a name
// unique in its list, else "class~h~n", h the first 24 hex digits of the
// BLAKE3 hash of the entry's anchor and n the count of earlier look-alikes.
//
// Lists whose anchor holds nothing (materials, meshes, ...) match unnamed
// entries by position among look-alikes: removing one shifts the ids of the
// ones after it.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "scene/gltf/members.h"

namespace tarnel::scene::gltf {

// The ids of one list's entries, given their properties (references still
// in their temporary form) and the ids of the lists before it.
std::vector<graph::EntityId> assign_ids(std::size_t list, std::span<const graph::Props> entries,
                                        const IdTable& ids_so_far);

// Whether a property of an entry of the list goes into its anchor.
bool in_anchor(std::size_t list, std::string_view prop);

// The bytes that stand for an entry without a unique name.
platform::Bytes anchor(const std::string* name, const graph::Props& props, std::size_t list,
                       const IdTable& ids_so_far);

// The entry's own non-empty name; else for a hash id "class~first 8 of h~n";
// else the class.
std::string display_name(const graph::Props& props, const graph::EntityId& id, std::string_view class_name);

}  // namespace tarnel::scene::gltf
