/*
 * Turns a parsed glTF document into a scene graph plus the side tables of Outline. The work runs
 * in fixed stages: find the lists, cut the BIN chunk into views, hang the nodes, flatten each
 * entry into properties, assign ids, and only then build entities. The helpers share Lists, whose
 * pointers reach into the caller's Json, so the Document has to outlive the call. A malformed
 * list, view or child link ends the run with an unreadable error, and a refusal by the graph
 * builder is passed on as a graph error.
 */
#include "scene/gltf/outline.h"

#include <algorithm>

#include "cas/packframe.h"
#include "platform/try.h"
#include "scene/gltf/ids.h"

namespace tarnel::scene::gltf {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using graph::Props;

// A name ending in an underscore is a prefix and the others must match in full, as known_extension
// reads them.
constexpr std::string_view kKnownExtensions[] = {
    "KHR_texture_transform",      "KHR_texture_basisu",  "KHR_mesh_quantization", "KHR_draco_mesh_compression",
    "KHR_lights_punctual",        "KHR_xmp_json_ld",     "EXT_texture_webp",      "EXT_texture_avif",
    "EXT_meshopt_compression",    "EXT_mesh_gpu_instancing", "MSFT_texture_dds",   "KHR_materials_",
};

SceneError unreadable(std::string text) { return SceneError::unreadable(std::move(text)); }

// The document's lists as found, with their entry counts.
struct Lists {
  // Null means the document lacks the list. An empty list has a pointer and a count of 0, and
  // outline still gives it a list entity.
  std::array<const Json::Array*, kListCount> arrays{};
  EntryCounts counts{};
};

SceneResult<Lists> find_lists(const Json& json) {
  Lists lists;
  for (std::size_t n = 0; n < kListCount; ++n) {
    const Json* member = json.get(list_member(n));
    if (!member) continue;
    const Json::Array* array = member->if_array();
    if (!array) return std::unexpected(unreadable(std::string(list_member(n)) + " is not a list"));
    // Checking each entry here is what lets entry() dereference if_object() with no test of its
    // own.
    for (const Json& e : *array) {
      if (!e.if_object()) return std::unexpected(unreadable("an entry of " + std::string(list_member(n)) + " is not an object"));
    }
    lists.arrays[n] = array;
    lists.counts[n] = array->size();
  }
  return lists;
}

// The list must be present and i below its count; neither is checked here.
const Json::Object& entry(const Lists& lists, std::size_t list, std::size_t i) {
  return *(*lists.arrays[list])[i].if_object();
}

// The bytes of the BIN chunk that the first buffer owns, if any.
SceneResult<std::optional<std::span<const std::uint8_t>>> binary_buffer(const Document& doc, const Lists& lists) {
  // An empty optional is no error: it says that no buffer lives in the chunk, and find_views then
  // leaves all its views unset.
  if (!doc.glb || !doc.glb->bin || lists.counts[kBuffers] == 0) return std::nullopt;
  const Json::Object& first = entry(lists, kBuffers, 0);
  // A first buffer with a uri keeps its data elsewhere, so the chunk is not its storage.
  if (std::any_of(first.begin(), first.end(), [](const auto& m) { return m.first == "uri"; })) return std::nullopt;
  const Json* length = json_member(first, "byteLength");
  auto n = length ? canonical_index(*length) : std::nullopt;
  // A missing or non-canonical byteLength ends here too, with the same message as one that is too
  // long.
  if (!n || *n > doc.glb->bin->size()) return std::unexpected(unreadable("the first buffer is longer than the binary chunk"));
  // The span stops at byteLength, not at the chunk's end: with a byteLength of 10 in a 12-byte
  // chunk, a view reaching into the last 2 bytes is refused.
  return std::span<const std::uint8_t>(doc.glb->bin->data(), static_cast<std::size_t>(*n));
}

// The result has one slot per bufferView, in list order. A slot stays empty when the view belongs
// to another buffer, and excluded_members then leaves its offsets in the properties.
SceneResult<std::vector<std::optional<View>>> find_views(const Lists& lists,
                                                         std::optional<std::span<const std::uint8_t>> buffer) {
  std::vector<std::optional<View>> views(lists.counts[kBufferViews]);
  if (!buffer) return views;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const Json::Object& view = entry(lists, kBufferViews, i);
    const Json* owner = json_member(view, "buffer");
    if (!owner || canonical_index(*owner) != 0u) continue;
    auto outside = [&] { return unreadable("bufferView " + std::to_string(i) + " is not inside its buffer"); };
    const Json* offset_json = json_member(view, "byteOffset");
    const Json* length_json = json_member(view, "byteLength");
    if (!length_json) return std::unexpected(outside());
    // An absent byteOffset means 0, the glTF default, while an absent byteLength has already been
    // refused.
    auto offset = offset_json ? canonical_index(*offset_json) : std::optional<std::uint64_t>(0);
    auto length = canonical_index(*length_json);
    // The offset is tested first so that the subtraction cannot wrap, and adding the two numbers
    // is avoided because the sum could overflow. In a buffer of 100 bytes, offset 90 with length
    // 20 fails because 20 > 10.
    if (!offset || !length || *offset > buffer->size() || *length > buffer->size() - *offset) {
      return std::unexpected(outside());
    }
    auto bytes = buffer->subspan(static_cast<std::size_t>(*offset), static_cast<std::size_t>(*length));
    cas::ChunkRef ref;
    ref.id = cas::packframe::chunk_id(bytes);
    ref.length = static_cast<std::uint32_t>(*length);
    views[i] = View{*offset, *length, ref};
  }
  return views;
}

// Where the nodes hang: each node's parent node, child lists, and the scene
// that owns it as a root.
struct NodeTree {
  std::vector<std::optional<std::size_t>> parent;
  std::vector<std::vector<std::size_t>> children;
  std::vector<std::optional<std::size_t>> owning_scene;
  std::vector<bool> scene_owns;
  std::vector<std::vector<std::size_t>> scene_roots;
};

// A missing member gives an empty list, while a member of another type is an error worded by the
// caller. The indexes go straight into node_tree's vectors, so each has to be below
// counts[target].
SceneResult<std::vector<std::size_t>> index_list(const Json* list, std::size_t target, const EntryCounts& counts,
                                                 const std::string& not_a_list) {
  std::vector<std::size_t> out;
  if (!list) return out;
  const Json::Array* items = list->if_array();
  if (!items) return std::unexpected(unreadable(not_a_list));
  for (const Json& item : *items) {
    auto index = TARNEL_TRY(ref_index(target, item, counts));
    out.push_back(index);
  }
  return out;
}

// Works in two passes over the scenes, because whether a scene owns its roots depends on how often
// the other scenes list the same nodes.
SceneResult<NodeTree> node_tree(const Lists& lists) {
  const std::size_t nodes = lists.counts[kNodes];
  const std::size_t scenes = lists.counts[kScenes];
  NodeTree t{std::vector<std::optional<std::size_t>>(nodes), std::vector<std::vector<std::size_t>>(nodes),
             std::vector<std::optional<std::size_t>>(nodes), std::vector<bool>(scenes),
             std::vector<std::vector<std::size_t>>(scenes)};
  for (std::size_t i = 0; i < nodes; ++i) {
    auto kids = TARNEL_TRY(index_list(json_member(entry(lists, kNodes, i), "children"), kNodes, lists.counts,
                           "the children of node " + std::to_string(i) + " are not a list"));
    for (std::size_t child : kids) {
      // A node can hang in one place only, so a second mention is refused, whether it comes from
      // another parent or from the same children list.
      if (t.parent[child]) return std::unexpected(unreadable("node " + std::to_string(child) + " is listed as a child twice"));
      t.parent[child] = i;
      t.children[i].push_back(child);
    }
  }
  std::vector<std::size_t> scene_count(nodes);
  for (std::size_t s = 0; s < scenes; ++s) {
    auto roots = TARNEL_TRY(index_list(json_member(entry(lists, kScenes, s), "nodes"), kNodes, lists.counts,
                            "the nodes of scene " + std::to_string(s) + " are not a list"));
    // Counts mentions, not scenes: a node listed twice in one scene reaches 2 and is owned by
    // none.
    for (std::size_t n : roots) ++scene_count[n];
    t.scene_roots[s] = std::move(roots);
  }
  for (std::size_t s = 0; s < scenes; ++s) {
    const auto& roots = t.scene_roots[s];
    // Ownership is all or nothing. If scene 0 lists nodes 1 and 2 and scene 1 lists node 2, node 2
    // has a count of 2 and neither scene owns its roots. Such a scene keeps "nodes" as a property,
    // and those of its nodes that have no parent hang under the "nodes" list. A scene without
    // roots owns nothing either.
    t.scene_owns[s] = !roots.empty() && std::all_of(roots.begin(), roots.end(), [&](std::size_t n) {
      return scene_count[n] == 1 && !t.parent[n];
    });
    if (t.scene_owns[s]) {
      for (std::size_t n : roots) t.owning_scene[n] = s;
    }
  }
  return t;
}

// Names the members that the graph expresses some other way, by an entity's place or by a content
// id, and that must not appear as properties as well. An empty children list has no such
// expression, so it stays a property.
std::vector<std::string_view> excluded_members(std::size_t list, std::size_t i, bool has_binary,
                                               const std::vector<std::optional<View>>& views, const NodeTree& tree) {
  std::vector<std::string_view> out;
  if (list == kBuffers && i == 0 && has_binary) out.push_back("byteLength");
  if (list == kBufferViews && views[i]) out = {"byteOffset", "byteLength"};
  if (list == kNodes && !tree.children[i].empty()) out.push_back("children");
  if (list == kScenes && tree.scene_owns[i]) out.push_back("nodes");
  return out;
}

// Nodes in the order they enter the graph: owned roots scene by scene, then
// the loose ones, then the child lists; each takes its first place.
std::vector<std::size_t> node_order(const NodeTree& t) {
  std::vector<std::size_t> order;
  std::vector<bool> placed(t.parent.size());
  auto put = [&](std::size_t n) {
    if (!placed[n]) {
      placed[n] = true;
      order.push_back(n);
    }
  };
  for (std::size_t s = 0; s < t.scene_roots.size(); ++s) {
    if (t.scene_owns[s]) {
      for (std::size_t n : t.scene_roots[s]) put(n);
    }
  }
  for (std::size_t n = 0; n < t.parent.size(); ++n) {
    if (!t.parent[n] && !t.owning_scene[n]) put(n);
  }
  // This goes by parent index, so a child can come before its own parent. If node 2 has child 0
  // and node 0 has child 1, the order is 2, 1, 0.
  for (const auto& kids : t.children) {
    for (std::size_t n : kids) put(n);
  }
  return order;
}

// Joins the names found in use with those declared in "extensionsUsed", so an extension that is
// only declared still counts. The set gives the sorted order without repeats that Outline
// promises.
std::vector<std::string> foreign_extensions(const Json& json) {
  std::set<std::string> names = extensions_in(json);
  if (const Json* used = json.get("extensionsUsed"); used && used->if_array()) {
    for (const Json& name : *used->if_array()) {
      if (const std::string* s = name.if_string()) names.insert(*s);
    }
  }
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (!known_extension(name)) out.push_back(name);
  }
  return out;
}

std::size_t own_list_length(const Json& json, std::string_view extension, std::string_view list) {
  const Json* ext = json.get("extensions");
  const Json* owner = ext ? ext->get(extension) : nullptr;
  const Json* items = owner ? owner->get(list) : nullptr;
  return items && items->if_array() ? items->if_array()->size() : 0;
}

}  // namespace

std::set<std::string> extensions_in(const Json& value) {
  std::set<std::string> names;
  // An explicit stack keeps deeply nested input from using up the call stack. The order of visits
  // does not matter, since the names end up in a set.
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (const auto* a = v->if_array()) {
      for (const Json& e : *a) stack.push_back(&e);
    } else if (const auto* o = v->if_object()) {
      for (const auto& [name, member] : *o) {
        if (name == "extensions" && member.if_object()) {
          for (const auto& [ext, _] : *member.if_object()) names.insert(ext);
        }
        // The member is pushed even when it is an "extensions" object, so extensions nested inside
        // another extension's data are found as well.
        stack.push_back(&member);
      }
    }
  }
  return names;
}

bool known_extension(std::string_view name) {
  return std::any_of(std::begin(kKnownExtensions), std::end(kKnownExtensions), [&](std::string_view known) {
    // "KHR_materials_unlit" passes through the entry "KHR_materials_", whereas
    // "KHR_texture_transform2" matches nothing.
    return name == known || (known.ends_with('_') && name.starts_with(known));
  });
}

// chunk_ref_of reads this shape back, so the name, the order of the two values and their types
// must change in both together.
PropValue chunk_record(const cas::ChunkRef& ref) {
  return PropValue::named("chunk", {PropValue::bytes({ref.id.bytes.begin(), ref.id.bytes.end()}),
                                    PropValue::of_int(static_cast<std::int64_t>(ref.length))});
}

std::optional<std::pair<cas::Hash32, std::uint64_t>> chunk_ref_of(const PropValue* value) {
  const PropValue::Named* record = value ? value->if_named() : nullptr;
  if (!record || record->name != "chunk" || record->values.size() != 2) return std::nullopt;
  const auto* id = record->values[0].if_bytes();
  const auto* length = record->values[1].if_int();
  // The size is checked before the copy below, which writes as many bytes as the record holds. A
  // negative length is refused because the cast would turn it into a huge one.
  if (!id || id->bytes.size() != 32 || !length || *length < 0) return std::nullopt;
  cas::Hash32 hash;
  std::copy(id->bytes.begin(), id->bytes.end(), hash.bytes.begin());
  return std::pair{hash, static_cast<std::uint64_t>(*length)};
}

SceneResult<Outline> outline(const Document& doc) {
  if (!doc.json.if_object()) return std::unexpected(unreadable("it is not a glTF object"));
  auto lists = TARNEL_TRY(find_lists(doc.json));
  auto buffer = TARNEL_TRY(binary_buffer(doc, lists));
  Outline out;
  auto views = TARNEL_TRY(find_views(lists, buffer));
  out.views = std::move(views);
  auto tree = TARNEL_TRY(node_tree(lists));

  // Runs parallel to the lists: props[n][i] belongs to entry i of list n until add_entry moves it
  // out.
  std::array<std::vector<Props>, kListCount> props;
  for (std::size_t n = 0; n < kListCount; ++n) {
    for (std::size_t i = 0; i < lists.counts[n]; ++i) {
      const auto excluded = excluded_members(n, i, buffer.has_value(), out.views, tree);
      auto p = TARNEL_TRY(flatten_members(n, entry(lists, n, i), excluded, lists.counts));
      // The content id goes in before ids are assigned, so assign_ids sees it among the view's
      // properties.
      if (n == kBufferViews && out.views[i]) p.set(std::string(kBytesProp), chunk_record(out.views[i]->chunk_ref));
      props[n].push_back(std::move(p));
    }
  }
  // The lists become entities of their own, so they are held back from the document's properties.
  std::vector<std::string_view> list_names;
  for (std::size_t n = 0; n < kListCount; ++n) list_names.push_back(list_member(n));
  auto doc_props = TARNEL_TRY(flatten_members(kTopLevel, *doc.json.if_object(), list_names, lists.counts));

  for (std::size_t n = 0; n < kListCount; ++n) {
    // The table fills list by list, and assign_ids for list n can look up only the lists numbered
    // below n. References are resolved after this loop, when each list that is present has its
    // ids.
    if (lists.arrays[n]) out.ids[n] = assign_ids(n, props[n], out.ids);
  }

  std::vector<Entity> entities;
  const EntityId document_id(kDocumentId);
  Entity document(document_id, kDocumentId, kDocumentId, std::nullopt);
  document.props = std::move(doc_props);
  for (auto& [name, value] : document.props.pairs()) resolve_refs(value, out.ids);
  entities.push_back(std::move(document));
  std::array<EntityId, kListCount> list_ids;
  for (std::size_t n = 0; n < kListCount; ++n) {
    if (!lists.arrays[n]) continue;
    list_ids[n] = EntityId(list_member(n));
    entities.emplace_back(list_ids[n], "list", list_member(n), std::nullopt);
  }
  // Each entry must be added exactly once, because its properties are moved out. The display name
  // is worked out from them before that move.
  auto add_entry = [&](std::size_t n, std::size_t i, const EntityId& parent) {
    const EntityId& id = (*out.ids[n])[i];
    Entity e(id, list_class(n), display_name(props[n][i], id, list_class(n)), parent);
    e.props = std::move(props[n][i]);
    for (auto& [name, value] : e.props.pairs()) resolve_refs(value, out.ids);
    out.places.emplace(id, std::pair{n, i});
    entities.push_back(std::move(e));
  };
  for (std::size_t n = 0; n < kListCount; ++n) {
    // Nodes wait for the loop below, since their parent may be a scene or another node and their
    // order comes from node_order.
    if (n == kNodes || !lists.arrays[n]) continue;
    for (std::size_t i = 0; i < lists.counts[n]; ++i) add_entry(n, i, list_ids[n]);
  }
  for (std::size_t i : node_order(tree)) {
    // A node with a parent is never an owned root, so the first two cases cannot both hold. The
    // last one is for loose nodes.
    const EntityId parent = tree.parent[i]          ? (*out.ids[kNodes])[*tree.parent[i]]
                            : tree.owning_scene[i] ? (*out.ids[kScenes])[*tree.owning_scene[i]]
                                                     : list_ids[kNodes];
    add_entry(kNodes, i, parent);
  }
  out.foreign_extensions = foreign_extensions(doc.json);
  out.own_lists = {own_list_length(doc.json, "KHR_lights_punctual", "lights"),
                   own_list_length(doc.json, "KHR_materials_variants", "variants"),
                   own_list_length(doc.json, "KHR_xmp_json_ld", "packets")};
  auto graph = graph::SceneGraph::build(std::move(entities));
  if (!graph) return std::unexpected(SceneError::graph(graph.error()));
  out.graph = std::move(*graph);
  return out;
}

SceneResult<graph::SceneGraph> to_graph(const Document& doc) {
  auto o = TARNEL_TRY(outline(doc));
  return std::move(o.graph);
}

SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes) {
  auto doc = TARNEL_TRY(parse(bytes));
  return to_graph(doc);
}

}  // namespace tarnel::scene::gltf
