#pragma once
// Links between Unity objects and the properties of their entities.
//
// A link is a one-line flow map: {fileID: 0} is the null link, {fileID: N}
// an object of the same file, and a link naming a guid points into another
// asset. Every field that the object graph does not take over becomes a
// property named by its path: escaped member names joined by ".", and for
// an entry of a keyed list of prefab modifications the list's path, "[",
// the entry's key and "]". Numbers stay text, so a value is written back
// exactly as it was read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/graph/entity.h"
#include "scene/unity/yaml.h"

namespace tarnel::scene::unity {

// fileID to the object's place in its document.
using FileIdIndex = std::unordered_map<std::int64_t, std::size_t>;

// The structural members that the graph's shape stands for when they could
// be read, one bit each in an object's folded marks.
enum Folded : std::uint8_t {
  kFoldGameObject = 1,
  kFoldComponent = 2,
  kFoldFather = 4,
  kFoldChildren = 8,
  kFoldRoots = 16,
};
inline constexpr std::pair<std::string_view, std::uint8_t> kFoldedMembers[] = {
    {"m_GameObject", kFoldGameObject}, {"m_Component", kFoldComponent}, {"m_Father", kFoldFather},
    {"m_Children", kFoldChildren},     {"m_Roots", kFoldRoots},
};
// The bit of a structural member's name; 0 for any other name.
std::uint8_t folded_bit(std::string_view name);

struct Link {
  enum class Kind { None, Null, Local };  // None: a plain value, or a link into another file
  Kind kind = Kind::None;
  std::int64_t file_id = 0;
};

// The member with exactly that name (as written).
const Node* member(const Node::Map& members, std::string_view name);
// The pairs of a one-line flow map, trimmed; nothing when it is not one.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> flow_pairs(std::string_view text);
// Fails (not-yet) on a value that looks like a local link but is not
// written the way Unity writes one.
SceneResult<Link> parse_link(std::string_view text);
// The object a Scalar links to in the same file.
SceneResult<std::optional<std::size_t>> link_target(const Node* node, const FileIdIndex& index);
// The objects a list of links names: "[]" or a List whose every item links
// an object of the file.
SceneResult<std::optional<std::vector<std::size_t>>> link_list(const Node* node, const FileIdIndex& index);

SceneResult<graph::PropValue> node_value(const Node& node, const FileIdIndex& index);
// Adds the members' properties under `prefix`, skipping the folded members.
SceneResult<void> collect_props(std::string_view prefix, const Node::Map& members, std::uint8_t folded,
                                const FileIdIndex& index, graph::Props& props);
// One key per modification entry (target fileID, guid and property path),
// or nothing when an entry cannot be keyed or two share a key.
std::optional<std::vector<std::string>> modification_keys(const Node::List& items);

// The text a Scalar stands for (used for names).
std::string scalar_text(std::string_view written);
// "%" as "%25", "." as "%2E", "[" as "%5B".
std::string escape_key(std::string_view name);
std::string unescape_key(std::string_view segment);

// Stands for a keyed list of modifications whose entries are properties of their own.
inline constexpr std::string_view kEntriesByKey = "entries by key";
graph::PropValue keyed_entries_marker();
bool is_keyed_entries_marker(const graph::PropValue& value);

SceneError link_error(std::string_view text);

}  // namespace tarnel::scene::unity
