/*
 * Turns each glTF node into a text of its own members followed by those of its ancestors, then
 * sorts the texts so that two models can be compared without their indices.
 */
#include "support/gltf_node_texts.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tarnel::testing {

std::vector<std::string> node_texts(const Json& top) {
  const Json* list = top.get("nodes");
  if (!list || !list->if_array()) return {};
  const Json::Array& nodes = *list->if_array();
  // Filled for the whole list first, since a parent may come after its child; a root stays empty.
  std::vector<std::optional<std::size_t>> parent(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (const Json* kids = nodes[i].get("children")) {
      for (const Json& k : *kids->if_array()) parent[static_cast<std::size_t>(*k.as_i64())] = i;
    }
  }
  auto own = [&](std::size_t i) {
    Json copy = nodes[i];
    std::erase_if(*copy.if_object(), [](const auto& m) { return m.first == "children"; });
    return copy.to_string();
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string text = own(i);
    for (auto p = parent[i]; p; p = parent[*p]) text += " in " + own(*p);
    out.push_back(std::move(text));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarnel::testing
