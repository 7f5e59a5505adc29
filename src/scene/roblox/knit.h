#pragma once
// The step both Roblox readers end with: the things as read become entities
// with stable ids, parents and references, checked to form a tree.
//
// Ids depend only on a thing's place, so two versions of a file give the same
// id to a thing whose place did not change: "u:" and the thing's UniqueId
// when it has one no earlier thing took; else "a:" and a hash of its
// parent's id, class and name and, among siblings of equal class and name
// only, of its properties and its rank among siblings of equal properties.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {

// One thing as a reader hands it over. References inside `props` are
// provisional: a Ref whose id text is the decimal place of the target among
// the things.
struct Loose {
  graph::Interned class_name;
  std::optional<std::string> name;
  std::optional<std::string> unique;  // the UniqueId as lower-case hex digits
  Note note;
  graph::Props props;
};

struct Knitted {
  graph::SceneGraph graph;
  Notes notes;
};

inline constexpr std::size_t kMaxDepth = 1024;

// `top`: the places of the top-level things in file order; `children`: per
// thing, the places of the things directly inside it (empty when none).
SceneResult<Knitted> knit(std::vector<Loose> things, const std::vector<std::size_t>& top,
                          const std::vector<std::vector<std::size_t>>& children);

// Whether a Ref stands anywhere inside the value.
inline bool holds_ref(const graph::PropValue& value) { return value.holds_refs(); }

// The id a provisional reference names: the decimal place, or nothing.
std::optional<std::size_t> provisional_place(std::string_view text, std::size_t count);

}  // namespace tarnel::scene::roblox
