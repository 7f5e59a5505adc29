// Node spots: the scene side names glTF things by their place, so a node's
// spot comes from the scene root list it stands in (or from its rank among
// the nodes that nobody holds) and, below that, from its position among its
// parent's children. A node reachable along several paths keeps the spot of
// the last path taken off the pending list, and its children are walked
// only once, which bounds the work by the size of the child lists.

#include <algorithm>
#include <utility>

#include "app/preview/model/gltf_json.h"
#include "app/preview/model/gltf_state.h"

namespace tarnel::app::preview::model::gltf_reader {
namespace {

using marks::Spot;

Spot below(const Spot& parent, std::size_t index) { return Spot::child(parent, index, ""); }

// The elements of a list that are numbers of zero or more, as indices.
std::vector<std::size_t> index_list(const Json& object, std::string_view key) {
  std::vector<std::size_t> out;
  for (const Json& element : gltf_json::elements(object, key)) {
    const auto v = gltf_json::number(element);
    if (v && *v >= 0) out.push_back(*gltf_json::as_reference(element));
  }
  return out;
}

}  // namespace

void gltf_spots(Gltf& state) {
  const auto& nodes = gltf_json::elements(state.root, "nodes");
  const auto& scenes = gltf_json::elements(state.root, "scenes");
  const std::size_t count = nodes.size();

  std::vector<std::vector<std::size_t>> children(count);
  std::vector<bool> is_child(count, false);
  for (std::size_t n = 0; n < count; ++n) {
    children[n] = index_list(nodes[n], "children");
    for (auto c : children[n]) {
      if (c < count) is_child[c] = true;
    }
  }
  std::vector<std::vector<std::size_t>> roots(scenes.size());
  std::vector<std::size_t> root_uses(count, 0);
  for (std::size_t s = 0; s < scenes.size(); ++s) {
    roots[s] = index_list(scenes[s], "nodes");
    for (auto r : roots[s]) {
      if (r < count) ++root_uses[r];
    }
  }
  // A node outside the node list is never a single, childless root.
  auto lone_root = [&](std::size_t r) { return r < count && root_uses[r] == 1 && !is_child[r]; };

  std::vector<std::pair<std::size_t, Spot>> pending;
  std::vector<bool> placed(count, false);
  const Spot scenes_word = Spot::of_word("scenes");
  for (std::size_t s = 0; s < scenes.size(); ++s) {
    if (roots[s].empty() || !std::all_of(roots[s].begin(), roots[s].end(), lone_root)) continue;
    const Spot scene = below(scenes_word, s);
    for (std::size_t a = 0; a < roots[s].size(); ++a) {
      pending.emplace_back(roots[s][a], below(scene, a));
      placed[roots[s][a]] = true;
    }
  }
  const Spot nodes_word = Spot::of_word("nodes");
  std::size_t rank = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (!placed[n] && !is_child[n]) pending.emplace_back(n, below(nodes_word, rank++));
  }

  state.node_spots.assign(count, std::nullopt);
  while (!pending.empty()) {
    const auto [node, spot] = pending.back();
    pending.pop_back();
    if (node >= count) continue;
    const bool first = !state.node_spots[node];
    state.node_spots[node] = spot;
    state.any_spots = true;
    if (!first) continue;
    for (std::size_t i = 0; i < children[node].size(); ++i) {
      pending.emplace_back(children[node][i], below(spot, i));
    }
  }
}

}  // namespace tarnel::app::preview::model::gltf_reader
