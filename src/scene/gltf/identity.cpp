#include "scene/gltf/identity.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "scene/gltf/ids.h"

namespace tarnel::scene::gltf {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using Renames = std::unordered_map<EntityId, EntityId>;

// What an entry's anchor refers to is matched before it, and scenes come
// before nodes because a scene is the parent of the roots it owns.
constexpr std::size_t kMatchOrder[] = {kBuffers,  kBufferViews, kAccessors, kImages, kSamplers,
                                       kTextures, kMaterials,   kCameras,   kMeshes, kScenes,
                                       kNodes,    kSkins,       kAnimations};

// "class:name", the id of an entry whose name is unique in its list.
bool is_name_id(const EntityId& id, std::size_t list) {
  const std::string_view text = id.text();
  const std::string_view class_name = list_class(list);
  return text.size() > class_name.size() && text.starts_with(class_name) &&
         text[class_name.size()] == ':';
}

const std::string* name_of(const Entity& e) {
  const PropValue* v = e.props.find("name");
  return v ? v->if_text() : nullptr;
}

void put_text(std::string& out, std::string_view text) {
  platform::Bytes length;
  platform::le::append64(length, text.size());
  out.append(length.begin(), length.end());
  out.append(text);
}

class Matcher {
 public:
  Matcher(const Outline& base, const Outline& later) : base_(base), later_(later) {}

  Renames run() {
    for (std::size_t list : kMatchOrder) {
      if (base_.ids[list] && later_.ids[list]) match_list(list);
    }
    return renames();
  }

 private:
  const std::vector<EntityId>& base_ids(std::size_t list) const { return *base_.ids[list]; }
  const std::vector<EntityId>& later_ids(std::size_t list) const { return *later_.ids[list]; }
  const Entity& base_entry(std::size_t list, std::size_t i) const {
    return *base_.graph.get(base_ids(list)[i]);
  }
  const Entity& later_entry(std::size_t list, std::size_t j) const {
    return *later_.graph.get(later_ids(list)[j]);
  }

  // The base id a parent or reference of the later version stands for: its
  // match; itself for the document and the list entities; for an entry not
  // matched (yet), a text no base id has.
  std::string base_text(const EntityId& id) const {
    if (auto it = to_base_.find(id); it != to_base_.end()) return it->second.str();
    if (later_.places.contains(id)) return "\x01" + id.str();
    return id.str();
  }

  std::string parent_text(const Entity& e, bool later) const {
    if (!e.parent) return {};
    return later ? base_text(*e.parent) : e.parent->str();
  }

  // The parent and the anchoring properties other than the name (with
  // `whole`, every property), with references written as base ids: equal
  // keys mean the same place and the same content as far as the outline's
  // ids look at content.
  std::string key(const Entity& e, std::size_t list, bool later, bool whole = false) const {
    std::string out = parent_text(e, later);
    out.push_back('\0');
    platform::Bytes encoded;
    for (const auto& [prop, value] : e.props) {
      if (prop == "name" || (!whole && !in_anchor(list, prop))) continue;
      put_text(out, prop);
      PropValue v = value;
      if (later) v.each_ref_mut([&](EntityId& ref) { ref = EntityId(base_text(ref)); });
      encoded.clear();
      v.encode(encoded);
      out.append(encoded.begin(), encoded.end());
    }
    return out;
  }

  void take(std::size_t list, std::size_t j, std::size_t i) {
    to_base_.insert_or_assign(later_ids(list)[j], base_ids(list)[i]);
    taken_.insert(base_ids(list)[i]);
    matched_at_[j] = i;
  }

  // The base place of later entry j, counted from the nearest matched entry
  // before it (else after it): what was inserted or deleted elsewhere in
  // the list does not shift it.
  std::size_t predict(std::size_t j) const {
    auto next = matched_at_.lower_bound(j);
    if (next != matched_at_.begin()) {
      auto prev = std::prev(next);
      return prev->second + (j - prev->first);
    }
    if (next != matched_at_.end() && next->second >= next->first - j)
      return next->second - (next->first - j);
    return j;
  }

  // The later entries of the list, each after its parent.
  std::vector<std::size_t> later_order(std::size_t list) const {
    std::vector<std::size_t> out;
    for (const Entity* e : later_.graph.in_order()) {
      auto place = later_.places.find(e->id);
      if (place != later_.places.end() && place->second.first == list)
        out.push_back(place->second.second);
    }
    return out;
  }

  using Groups = std::map<std::string, std::vector<std::size_t>>;

  bool by_content(std::size_t list, std::size_t j, Groups& groups) {
    if (to_base_.contains(later_ids(list)[j])) return true;
    const Entity& e = later_entry(list, j);
    auto group = groups.find(key(e, list, true));
    if (group == groups.end()) return false;
    std::vector<std::size_t>& candidates = group->second;
    std::erase_if(candidates, [&](std::size_t i) { return taken_.contains(base_ids(list)[i]); });
    if (candidates.empty()) return false;
    // Look-alikes: the one at its place, else the one of its name, else the first.
    std::size_t chosen = candidates.front();
    const std::size_t predicted = predict(j);
    const std::string* name = name_of(e);
    if (std::find(candidates.begin(), candidates.end(), predicted) != candidates.end()) {
      chosen = predicted;
    } else if (name) {
      for (std::size_t i : candidates) {
        const std::string* other = name_of(base_entry(list, i));
        if (other && *other == *name) {
          chosen = i;
          break;
        }
      }
    }
    take(list, j, chosen);
    return true;
  }

  // An entry changed in what its id looks at: the base entry at its place,
  // when that one is still free and has the same parent.
  void by_place(std::size_t list, std::size_t j) {
    const std::size_t i = predict(j);
    if (i >= base_ids(list).size() || taken_.contains(base_ids(list)[i])) return;
    if (parent_text(later_entry(list, j), true) != parent_text(base_entry(list, i), false)) return;
    take(list, j, i);
  }

  void match_list(std::size_t list) {
    matched_at_.clear();
    for (std::size_t j = 0; j < later_ids(list).size(); ++j) {
      const EntityId& id = later_ids(list)[j];
      if (!is_name_id(id, list)) continue;
      auto place = base_.places.find(id);
      if (place != base_.places.end() && place->second.first == list)
        take(list, j, place->second.second);
    }
    Groups groups;
    for (std::size_t i = 0; i < base_ids(list).size(); ++i) {
      if (!taken_.contains(base_ids(list)[i]))
        groups[key(base_entry(list, i), list, false)].push_back(i);
    }
    const std::vector<std::size_t> order = later_order(list);
    // A second round: an entry whose parent matched only by its place finds
    // its own match then.
    for (std::size_t j : order) by_content(list, j, groups);
    for (std::size_t j : order) {
      if (!by_content(list, j, groups)) by_place(list, j);
    }
  }

  // Every entry of the later version: its base id, or a new id that no base
  // entry has, made from its parent and whole content rather than from its
  // count among look-alikes: two versions adding the same thing in one place
  // add it once, anything else twice.
  Renames renames() const {
    Renames out = to_base_;
    std::unordered_set<std::string> used;
    for (const auto& [id, place] : base_.places) used.insert(id.str());
    std::map<std::string, std::size_t> seen;
    for (std::size_t list = 0; list < kListCount; ++list) {
      if (!later_.ids[list]) continue;
      for (const EntityId& id : later_ids(list)) {
        if (out.contains(id)) continue;
        std::string fresh = id.str();
        if (!is_name_id(id, list)) {
          const Entity& e = *later_.graph.get(id);
          std::string k = key(e, list, true, true);
          if (const std::string* name = name_of(e)) put_text(k, *name);
          const auto digest =
              cas::blake3::hash({reinterpret_cast<const std::uint8_t*>(k.data()), k.size()});
          const std::string h = cas::Hash32(digest).to_hex().substr(0, 24);
          fresh = std::string(list_class(list)) + "~" + h + "~" + std::to_string(seen[h]++);
        }
        while (used.contains(fresh)) fresh += "+";
        used.insert(fresh);
        out.emplace(id, EntityId(fresh));
      }
    }
    return out;
  }

  const Outline& base_;
  const Outline& later_;
  Renames to_base_;
  std::unordered_set<EntityId> taken_;
  std::map<std::size_t, std::size_t>
      matched_at_;  // later place to base place, in the list being matched
};

bool holds_ref(const PropValue& value) {
  bool found = false;
  value.each_ref([&](const EntityId&) { found = true; });
  return found;
}

}  // namespace

SceneResult<Outline> matched_to(const Outline& base, Outline later) {
  const Renames renames = Matcher(base, later).run();
  if (std::all_of(renames.begin(), renames.end(),
                  [](const auto& r) { return r.first == r.second; }))
    return later;
  auto renamed = [&](const EntityId& id) {
    auto it = renames.find(id);
    return it == renames.end() ? id : it->second;
  };
  std::vector<Entity> entities;
  entities.reserve(later.graph.entities.size());
  for (const Entity* e : later.graph.in_order()) {
    Entity copy = *e;
    copy.id = renamed(e->id);
    if (copy.parent) copy.parent = renamed(*copy.parent);
    if (std::any_of(copy.props.begin(), copy.props.end(),
                    [](const auto& p) { return holds_ref(p.second); })) {
      for (auto& [name, value] : copy.props.pairs())
        value.each_ref_mut([&](EntityId& ref) { ref = renamed(ref); });
    }
    if (auto place = later.places.find(e->id); place != later.places.end()) {
      copy.name = display_name(copy.props, copy.id, list_class(place->second.first));
    }
    entities.push_back(std::move(copy));
  }
  auto graph = graph::SceneGraph::build(std::move(entities));
  if (!graph) return std::unexpected(SceneError::graph(graph.error()));
  later.graph = std::move(*graph);
  for (auto& ids : later.ids) {
    if (!ids) continue;
    for (EntityId& id : *ids) id = renamed(id);
  }
  decltype(later.places) places;
  for (const auto& [id, place] : later.places) places.emplace(renamed(id), place);
  later.places = std::move(places);
  return later;
}

SceneResult<graph::SceneGraph> read_graph_against(std::span<const std::uint8_t> base,
                                                  std::span<const std::uint8_t> bytes) {
  auto base_doc = TARNEL_TRY(parse(base));
  auto doc = TARNEL_TRY(parse(bytes));
  auto base_outline = TARNEL_TRY(outline(base_doc));
  auto later = TARNEL_TRY(outline(doc));
  auto matched = TARNEL_TRY(matched_to(base_outline, std::move(later)));
  return std::move(matched.graph);
}

}  // namespace tarnel::scene::gltf
