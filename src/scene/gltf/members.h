#pragma once
// How the members of a glTF object become properties of a scene entity:
// nested objects flatten into dotted names, JSON values become PropValues,
// and the members that are places in another glTF list become Refs. The
// emitter (emit.h) applies these rules in reverse.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "scene/graph/entity.h"
#include "scene/error.h"

namespace tarnel::scene::gltf {

// The thirteen top-level lists, in their fixed order.
inline constexpr std::size_t kListCount = 13;
// The source number of the top-level object itself.
inline constexpr std::size_t kTopLevel = 13;

enum GltfList : std::uint8_t {
  kBuffers, kBufferViews, kAccessors, kImages, kSamplers, kTextures, kMaterials,
  kCameras, kMeshes, kNodes, kSkins, kAnimations, kScenes,
};

// The top-level member that holds the list, and the class of its entries.
std::string_view list_member(std::size_t list);
std::string_view list_class(std::size_t list);

using EntryCounts = std::array<std::size_t, kListCount>;
// Per list, the ids of its entries in entry order; absent for a list the
// document lacks.
using IdTable = std::array<std::optional<std::vector<graph::EntityId>>, kListCount>;

// One step of a member path: a member name, or a place in a list (which
// place is not recorded).
struct Seg {
  std::optional<std::string_view> name;  // absent for a list place
};
using SegPath = std::vector<Seg>;

SceneResult<graph::Props> flatten_members(std::size_t source, const Json::Object& members,
                                          std::span<const std::string_view> excluded, const EntryCounts& counts);
SceneResult<graph::PropValue> value_from_json(std::size_t source, SegPath& path, const Json& value,
                                              const EntryCounts& counts);
// "%" as "%25" first, then "." as "%2E".
std::string escape_member_name(std::string_view name);
// The inverse, on one segment of a dotted name.
std::string unescape_member_name(std::string_view segment);

// The value of the first member with that name, or nothing.
const Json* json_member(const Json::Object& members, std::string_view name);

// The list a member at this path of an object of `source` refers into, if any.
std::optional<std::size_t> ref_target(std::size_t source, const SegPath& path);
SceneResult<std::size_t> ref_index(std::size_t target, const Json& value, const EntryCounts& counts);
// A number whose text is exactly the decimal form of an unsigned 64-bit n.
std::optional<std::uint64_t> canonical_index(const Json& value);

// Until every id is known a reference to entry i of list n holds "n/i".
std::string temp_ref(std::size_t list, std::size_t index);
std::optional<graph::EntityId> resolve_ref(std::string_view text, const IdTable& ids);
// Replaces every reference inside the value that resolves.
void resolve_refs(graph::PropValue& value, const IdTable& ids);

// The number rules: Int when the text is the integer's own decimal form,
// F64 when it is the shortest positional form of the double, else a
// "number" record keeping the text.
graph::PropValue number_value(std::string_view text);
// The shortest decimal that reads back as `d`, positional, "-0" for -0.0.
std::string shortest_decimal(double d);

}  // namespace tarnel::scene::gltf
