/*
 * Writes a merged glTF scene graph back out as a document, taking from the three versions what the
 * graph does not hold, such as JSON style, chunk bytes and offsets. Writer::run first gives each
 * entry a place in its list; glTF refers to entries by array index, so the later steps depend on
 * those places. GLB bytes are copied from one version where that is enough, otherwise packed anew.
 * Clashes met while emitting are returned instead of a document. A finished document is read again
 * and compared with the merged graph before it is handed over.
 */
#include "scene/gltf/combine.h"

#include <algorithm>
#include <map>

#include "platform/try.h"
#include "scene/gltf/emit.h"
#include "scene/unity/merge_order.h"

namespace tarnel::scene::gltf {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using graph::SceneGraph;

const std::array<std::string_view, 3> kTransformParts = {"translation", "rotation", "scale"};

// The three-way choice of a whole value that no entity owns.
template <typename T>
std::optional<T> pick(const std::optional<T>& base, const std::optional<T>& ours, const std::optional<T>& theirs) {
  // With one side absent the other wins, whatever the base holds. Otherwise an unchanged side
  // yields to the changed one: base 1, ours 1, theirs 2 gives 2. Two different changes, or two
  // different values without a base, give nothing.
  if (!ours || !theirs) return theirs ? theirs : ours;
  if (*ours == *theirs) return ours;
  if (!base) return std::nullopt;
  if (*base == *theirs) return ours;
  if (*base == *ours) return theirs;
  return std::nullopt;
}

bool is_glb(const Side& s) { return s.doc->glb.has_value(); }

const Bytes* bin_of(const Side& s) { return s.doc->glb && s.doc->glb->bin ? &*s.doc->glb->bin : nullptr; }

// Equal needs the same BIN bytes and the same views of them under the same ids; two versions
// without a BIN chunk can be equal too.
bool same_binary(const Side& a, const Side& b) {
  const Bytes* x = bin_of(a);
  const Bytes* y = bin_of(b);
  if ((x == nullptr) != (y == nullptr) || (x && *x != *y)) return false;
  return a.views() == b.views();
}

bool places_change(const std::unordered_map<EntityId, std::size_t>& index, const Side& side) {
  for (const auto& [id, position] : index) {
    auto place = side.outline.places.find(id);
    if (place != side.outline.places.end() && place->second.second != position) return true;
  }
  return false;
}

// A bufferView of the merged graph whose bytes lie in the BIN chunk.
struct BinPart {
  EntityId id;
  cas::Hash32 chunk;
  std::uint64_t length;
};

// What the GLB route adds to the JSON: the new BIN bytes, the buffer entry that stands for them,
// and computed members such as byteOffset, by entity.
struct Binary {
  std::optional<Bytes> data;
  std::optional<EntityId> buffer;
  std::unordered_map<EntityId, Members> extras;
};

class Writer {
 public:
  Writer(const SceneGraph& merged, const Side& base, const Side& ours, const Side& theirs)
      : g_(merged), sides_{&base, &ours, &theirs}, combine_(merged) {}

  SceneResult<Combined> run() {
    const Side& base = *sides_[0];
    const Side& ours = *sides_[1];
    const Side& theirs = *sides_[2];
    if (is_glb(base) != is_glb(ours) || is_glb(base) != is_glb(theirs)) {
      return std::unexpected(SceneError::not_yet("a .gltf and a .glb as versions of one file"));
    }
    if (ours.outline.own_lists != base.outline.own_lists || theirs.outline.own_lists != base.outline.own_lists) {
      return std::unexpected(SceneError::not_yet(
          "an extension's own list (lights, variants or packets) that is not the same length in each version"));
    }
    const Entity* document = g_.get(EntityId(kDocumentId));
    if (!document) return std::unexpected(cannot_hold());
    TARNEL_TRY(place_entries());
    // An unknown extension may refer to entries by index, and such numbers could not be found and
    // adjusted. It is accepted when no entity of that version moves. The index must already be
    // filled by place_entries.
    for (const Side* side : sides_) {
      if (!side->outline.foreign_extensions.empty() && places_change(combine_.index(), *side)) {
        return std::unexpected(SceneError::not_yet("a model that uses " + side->outline.foreign_extensions.front() +
                                                   ", which Tarnel does not know, when combining changes the "
                                                   "places of its things"));
      }
    }
    Binary binary;
    if (is_glb(base)) {
      auto b = TARNEL_TRY(binary_part());
      binary = std::move(b);
    }
    auto top = TARNEL_TRY(emit_all(*document, binary));
    if (!combine_.clashes().empty()) return Combined(std::move(combine_.clashes()));

    Document out;
    out.json = Json::object(std::move(top));
    // When both sides changed the style differently, ours is taken rather than refusing, unlike
    // the chunk bytes below.
    out.style = pick<Style>(base.doc->style, ours.doc->style, theirs.doc->style).value_or(ours.doc->style);
    out.source = ours.doc->source;
    if (is_glb(base)) {
      auto rest = pick<Bytes>(base.doc->glb->rest, ours.doc->glb->rest, theirs.doc->glb->rest);
      if (!rest) return std::unexpected(SceneError::not_yet("chunks that glTF does not define, changed in both versions"));
      out.glb = GlbParts{std::move(binary.data), std::move(*rest), true};
    }
    // Ids may differ in the new outline, so same_scene pairs entries by place. A document that
    // reads back as another scene is refused.
    auto reread = gltf::outline(out);
    if (!reread || !same_scene(g_, written_, *reread)) return std::unexpected(cannot_hold());
    return Combined(std::move(out));
  }

 private:
  // Every entry of every present list gets its place in the written list.
  SceneResult<void> place_entries() {
    std::size_t placed = 0, lists = 0;
    for (std::size_t n = 0; n < kListCount; ++n) {
      const EntityId list_id(list_member(n));
      if (!g_.contains(list_id)) continue;
      ++lists;
      std::vector<EntityId> entries;
      if (n == kNodes) {
        // Nodes may lie under other nodes in the graph, so the list entity's children would not
        // give them all. Their file order is merged from the three versions' orders, keeping the
        // nodes still in the merged graph.
        entries = unity::merge_order(sides_[0]->outline.ids[n], sides_[1]->outline.ids[n], sides_[2]->outline.ids[n],
                                     [&](const EntityId& id) {
                                       const Entity* e = g_.get(id);
                                       return e && e->class_name == "node";
                                     });
      } else {
        entries = g_.children(list_id);
      }
      for (std::size_t p = 0; p < entries.size(); ++p) {
        const Entity* e = g_.get(entries[p]);
        // An emplace that fails means an entity stands in two places, which one index could not
        // express.
        if (!e || e->class_name != list_class(n) || !combine_.index().emplace(entries[p], p).second) {
          return std::unexpected(cannot_hold());
        }
      }
      placed += entries.size();
      written_[n] = std::move(entries);
    }
    // One document, its list entities and the placed entries must be the whole graph. Two lists
    // with three nodes and one mesh make 1 + 2 + 4 = 7; an entity beyond these would be lost in
    // writing.
    if (g_.entities.size() != 1 + lists + placed) return std::unexpected(cannot_hold());
    return {};
  }

  std::vector<BinPart> bin_parts() const {
    std::vector<BinPart> parts;
    if (!written_[kBufferViews]) return parts;
    for (const EntityId& id : *written_[kBufferViews]) {
      if (auto ref = chunk_ref_of(g_.get(id)->props.find(kBytesProp))) parts.push_back({id, ref->first, ref->second});
    }
    return parts;
  }

  // The version whose binary layout may serve as it is: the changed one, or theirs when neither
  // changed. Nothing when both changed, even if alike.
  const Side* model_side() const {
    if (same_binary(*sides_[1], *sides_[0])) return sides_[2];
    if (same_binary(*sides_[2], *sides_[0])) return sides_[1];
    return nullptr;
  }

  SceneResult<Binary> binary_part() {
    const std::vector<BinPart> parts = bin_parts();
    Binary out;
    if (const Side* m = model_side(); m && takes_over(*m, parts)) {
      TARNEL_TRY(copy_offsets(*m, parts, out));
    } else {
      TARNEL_TRY(rebuild(parts, out));
    }
    // A GLB's BIN chunk belongs to the first buffer, so the chosen one must have landed at place
    // 0.
    if (out.buffer && outside_first_place(out.buffer, combine_.index())) return std::unexpected(cannot_hold());
    return out;
  }

  // Whether the layout of m covers the merged graph: each part must match a view by id, chunk and
  // length, and the buffer must have survived. With no parts the buffer does not matter.
  bool takes_over(const Side& m, const std::vector<BinPart>& parts) const {
    const auto views = m.views();
    for (const BinPart& part : parts) {
      const bool found = std::any_of(views.begin(), views.end(), [&](const auto& v) {
        return v.first == part.id && v.second.chunk_ref.id == part.chunk && v.second.length == part.length;
      });
      if (!found) return false;
    }
    const auto buffer = m.bin_buffer();
    return parts.empty() || (buffer && g_.contains(*buffer));
  }

  SceneResult<void> copy_offsets(const Side& m, const std::vector<BinPart>& parts, Binary& out) {
    for (const BinPart& part : parts) {
      const Json::Object* object = m.object_of(part.id);
      const Json* length = object ? json_member(*object, "byteLength") : nullptr;
      if (!length) return std::unexpected(cannot_hold());
      Members& extra = out.extras[part.id];
      // Copied only where it was written, so an offset left out, which glTF reads as 0, stays left
      // out.
      if (const Json* offset = json_member(*object, "byteOffset")) extra.emplace_back("byteOffset", *offset);
      extra.emplace_back("byteLength", *length);
    }
    if (auto buffer = m.bin_buffer(); buffer && g_.contains(*buffer)) {
      const Json::Object* object = m.object_of(*buffer);
      const Json* length = object ? json_member(*object, "byteLength") : nullptr;
      if (!length) return std::unexpected(cannot_hold());
      out.buffer = buffer;
      out.extras[*buffer].emplace_back("byteLength", *length);
    }
    if (const Bytes* bin = bin_of(m)) out.data = *bin;
    return {};
  }

  SceneResult<void> rebuild(const std::vector<BinPart>& parts, Binary& out) {
    for (const Side* side : {sides_[1], sides_[2], sides_[0]}) {
      if (auto buffer = side->bin_buffer(); buffer && g_.contains(*buffer)) {
        out.buffer = buffer;
        break;
      }
    }
    if (!out.buffer) {
      if (!parts.empty()) return std::unexpected(cannot_hold());
      return {};
    }
    std::map<cas::Hash32, std::span<const std::uint8_t>> known;
    for (const Side* side : {sides_[1], sides_[2], sides_[0]}) {
      const Bytes* bin = bin_of(*side);
      if (!bin) continue;
      for (const auto& [id, view] : side->views()) {
        // Written as a subtraction so that offset plus length cannot overflow; the first test
        // keeps the subtraction from going below zero.
        if (view.offset > bin->size() || view.length > bin->size() - view.offset) continue;
        // Spans point into the versions' own bytes, so nothing is copied until a part needs it.
        // The first version to offer a chunk is kept.
        known.emplace(view.chunk_ref.id, std::span<const std::uint8_t>(*bin).subspan(view.offset, view.length));
      }
    }
    Bytes data;
    std::map<cas::Hash32, std::size_t> placed;
    for (const BinPart& part : parts) {
      std::size_t offset;
      // Views with the same bytes share one stretch of data.
      if (auto at = placed.find(part.chunk); at != placed.end()) {
        offset = at->second;
      } else {
        auto bytes = known.find(part.chunk);
        if (bytes == known.end() || bytes->second.size() != part.length) return std::unexpected(cannot_hold());
        // Starts each stretch on a multiple of 4, as glTF's wider component types need. Parts of 5
        // and 6 bytes lie at 0 and 8, and the buffer's length becomes 14.
        data.resize((data.size() + 3) / 4 * 4, 0);
        offset = data.size();
        data.insert(data.end(), bytes->second.begin(), bytes->second.end());
        placed.emplace(part.chunk, offset);
      }
      Members& extra = out.extras[part.id];
      extra.emplace_back("byteOffset", Json(offset));
      extra.emplace_back("byteLength", Json(static_cast<std::size_t>(part.length)));
    }
    out.extras[*out.buffer].emplace_back("byteLength", Json(data.size()));
    out.data = std::move(data);
    return {};
  }

  Versions versions_of(const EntityId& id) const {
    return {sides_[0]->object_of(id), sides_[1]->object_of(id), sides_[2]->object_of(id)};
  }

  // The places of the children, as the "children" of a node or "nodes" of a scene.
  Members child_places(const EntityId& id, std::string_view member) {
    Json::Array places;
    for (const EntityId& child : g_.children(id)) {
      if (auto it = combine_.index().find(child); it != combine_.index().end()) places.push_back(Json(it->second));
    }
    // glTF does not allow an empty array here, so the member is dropped; same_scene allows for
    // that.
    if (places.empty()) return {};
    return {{std::string(member), Json::array(std::move(places))}};
  }

  SceneResult<Json::Object> emit_all(const Entity& document, Binary& binary) {
    Members lists;
    for (std::size_t n = 0; n < kListCount; ++n) {
      if (!written_[n]) continue;
      Json::Array items;
      for (const EntityId& id : *written_[n]) {
        const Entity& e = *g_.get(id);
        Members extra;
        if (n == kNodes) extra = child_places(id, "children");
        if (n == kScenes) extra = child_places(id, "nodes");
        if (auto it = binary.extras.find(id); it != binary.extras.end()) {
          for (auto& m : it->second) extra.push_back(std::move(m));
        }
        const Fields fields = Fields::from_props(e.props);
        // glTF forbids a matrix beside translation, rotation or scale. The pair can arise when the
        // versions choose different forms, so it becomes a clash, and the loop goes on to find
        // others.
        if (n == kNodes && fields.members.contains("matrix") &&
            std::any_of(kTransformParts.begin(), kTransformParts.end(),
                        [&](std::string_view p) { return fields.members.contains(std::string(p)); })) {
          combine_.clash(e, "matrix");
        }
        auto object = TARNEL_TRY(combine_.emit_map(e, fields, versions_of(id), std::move(extra), ""));
        items.push_back(Json::object(std::move(object)));
      }
      lists.emplace_back(std::string(list_member(n)), Json::array(std::move(items)));
    }
    Versions tops{};
    for (std::size_t v = 0; v < 3; ++v) tops[v] = sides_[v]->doc->json.if_object();
    return combine_.emit_map(document, Fields::from_props(document.props), tops, std::move(lists), "");
  }

  const SceneGraph& g_;
  // Base, ours, theirs: the order that the indexes 0, 1 and 2 rely on.
  std::array<const Side*, 3> sides_;
  Combine combine_;
  // Entries by list in written order, set by place_entries; an empty slot is a list the merged
  // graph lacks.
  IdTable written_;
};

}  // namespace

// The Side keeps pointers to doc and to arrays inside it, so doc must outlive it and stay
// unchanged.
SceneResult<Side> Side::make(const Document& doc) {
  Side side;
  side.doc = &doc;
  if (const Json::Object* top = doc.json.if_object()) {
    for (std::size_t n = 0; n < kListCount; ++n) {
      const Json* list = json_member(*top, list_member(n));
      side.lists[n] = list ? list->if_array() : nullptr;
    }
  }
  auto o = TARNEL_TRY(gltf::outline(doc));
  side.outline = std::move(o);
  return side;
}

std::vector<std::pair<EntityId, View>> Side::views() const {
  std::vector<std::pair<EntityId, View>> out;
  const auto& ids = outline.ids[kBufferViews];
  if (!ids) return out;
  // The ids and outline.views run in step; a view without a value is skipped while its place still
  // counts.
  for (std::size_t i = 0; i < ids->size() && i < outline.views.size(); ++i) {
    if (outline.views[i]) out.emplace_back((*ids)[i], *outline.views[i]);
  }
  return out;
}

std::optional<EntityId> Side::bin_buffer() const {
  const auto& ids = outline.ids[kBuffers];
  if (!ids || ids->empty() || !doc->glb || !doc->glb->bin || !lists[kBuffers] || lists[kBuffers]->empty()) {
    return std::nullopt;
  }
  const Json::Object* first = lists[kBuffers]->front().if_object();
  // A uri means that the first buffer keeps its bytes elsewhere, so the BIN chunk is not its data.
  if (!first || json_member(*first, "uri")) return std::nullopt;
  return ids->front();
}

const Json::Object* Side::object_of(const EntityId& id) const {
  auto place = outline.places.find(id);
  if (place == outline.places.end()) return nullptr;
  const auto [list, index] = place->second;
  if (!lists[list] || index >= lists[list]->size()) return nullptr;
  return (*lists[list])[index].if_object();
}

SceneResult<Combined> combine(const SceneGraph& merged, const Side& base, const Side& ours, const Side& theirs) {
  return Writer(merged, base, ours, theirs).run();
}

bool outside_first_place(const std::optional<EntityId>& id, const std::unordered_map<EntityId, std::size_t>& index) {
  if (!id) return false;
  auto it = index.find(*id);
  return it == index.end() || it->second != 0;
}

bool same_scene(const SceneGraph& merged, const IdTable& written, const Outline& reread) {
  const SceneGraph& o = reread.graph;
  if (merged.entities.size() != o.entities.size()) return false;
  std::unordered_map<EntityId, EntityId> to;
  for (std::size_t n = 0; n < kListCount; ++n) {
    if (!written[n]) continue;
    if (!reread.ids[n] || reread.ids[n]->size() != written[n]->size()) return false;
    // Pairs ids by place: the third node written corresponds to the third node read back.
    for (std::size_t k = 0; k < written[n]->size(); ++k) to.emplace((*written[n])[k], (*reread.ids[n])[k]);
  }
  auto map = [&](const EntityId& id) {
    auto it = to.find(id);
    // The document and the list entities have no pair and stand for themselves.
    return it == to.end() ? id : it->second;
  };
  const EntityId nodes_list(list_member(kNodes));
  for (const auto& [id, e] : merged.entities) {
    const Entity* f = o.get(map(id));
    if (!f || f->class_name != e.class_name) return false;
    if (e.parent.has_value() != f->parent.has_value() || (e.parent && map(*e.parent) != *f->parent)) return false;
    std::size_t counted = 0;
    for (const auto& [name, value] : e.props) {
      PropValue mapped = value;
      mapped.each_ref_mut([&](EntityId& ref) { ref = map(ref); });
      const PropValue* other = f->props.find(name);
      if (!other) {
        const PropValue::List* list = value.if_list();
        // An emptied children or nodes list was not written, so its absence is no difference, and
        // it is not counted.
        if ((name == "children" || name == "nodes") && list && list->empty()) continue;
        return false;
      }
      if (!(*other == mapped)) return false;
      ++counted;
    }
    // The counted properties all matched, so unequal counts mean that the file read back has more.
    if (counted != f->props.size()) return false;
    // Nodes were written in the merged file order, not in the graph's order under this list, so
    // its children may come back in another order.
    if (id == nodes_list) continue;
    const auto& kids = merged.children(id);
    const auto& other_kids = o.children(f->id);
    if (kids.size() != other_kids.size()) return false;
    for (std::size_t k = 0; k < kids.size(); ++k) {
      if (map(kids[k]) != other_kids[k]) return false;
    }
  }
  return true;
}

}  // namespace tarnel::scene::gltf
