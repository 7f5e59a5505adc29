#pragma once
// Comparing two frames' trees by id into the patches that turn the page's
// copy of the first into the second. Removals come first, so that an id
// that moved to another parent is gone from its old place before it is
// made again in its new one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"
#include "json/json.h"

namespace tarnel::app::ui {

struct Patch {
  enum class Op { Create, Remove, Move, Text, SetAttr, RemoveAttr };
  Op op = Op::Create;
  std::string id;               // the element changed (for Create: the new one)
  std::string parent;           // Create and Move
  std::optional<std::string> before;  // Create and Move: the sibling it goes before; none for last
  std::string name;             // SetAttr, RemoveAttr
  std::string value;            // Text, SetAttr
  std::optional<Element> node;  // Create: the whole new subtree

  friend bool operator==(const Patch&, const Patch&) = default;
};

// Both trees need unique ids (`repeated_ids` empty) and the same root id;
// a root of another id or kind is replaced whole. With no old tree, the
// patches create the new root under the page's mount point, named "".
std::vector<Patch> diff(const Element* old_root, const Element& new_root);

// The ids a diff took away and made, each subtree whole, for keeping count
// of the ids on the page without walking every frame. `repeated`: two
// children of one element in the new tree have one id. With unique ids in
// the old tree, the new tree's ids are the old ones less `removed` plus
// `made`: a subtree passed over (shared by both frames) has the same ids.
struct IdChanges {
  std::vector<std::string_view> removed;
  std::vector<std::string_view> made;
  bool repeated = false;
};
std::vector<Patch> diff(const Element* old_root, const Element& new_root, IdChanges* ids);

// The patches as the page script reads them.
Json to_json(const std::vector<Patch>& patches);
Json to_json(const Element& element);

}  // namespace tarnel::app::ui
