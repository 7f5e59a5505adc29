// A Document of the binary form written back: things keep the numbers and
// the order within their class that the file read gave them, kept chunks and
// columns go back byte for byte, and classes come out ordered by name and
// properties. Refuses what the form cannot hold instead of writing it
// approximately.

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "dewrap/lz4.h"
#include "dewrap/zstd.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "scene/graph/part_path.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/columns.h"

namespace tarnel::scene::roblox {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using binary::write_chunk;

// The columns a class carries: (property name, type id), by name, then id.
using Signature = std::vector<std::pair<std::string, std::uint8_t>>;

struct ClassKey {
  std::string name;
  bool service = false;
  Signature signature;
  friend auto operator<=>(const ClassKey&, const ClassKey&) = default;
};

// The number a dangling referent holds, when the value is one or holds one
// among its own fields.
void dangling_numbers(const PropValue& value, std::unordered_set<std::int32_t>& taken) {
  auto number = [](const PropValue::Named& n) {
    const std::int64_t* i = n.values.empty() ? nullptr : n.values[0].if_int();
    return i ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*i)) : 0;
  };
  // A frame holds floats alone.
  const auto* named = value.if_frame() ? nullptr : value.if_named();
  if (!named) return;
  if (named->name == "Referent") taken.insert(number(*named));
  for (const PropValue& field : named->values) {
    const auto* inner = field.if_named();
    if (inner && inner->name == "Referent") taken.insert(number(*inner));
  }
}

}  // namespace

void binary::write_chunk(Bytes& out, const ChunkName& name, std::span<const std::uint8_t> payload, std::uint8_t mode) {
  out.insert(out.end(), name.begin(), name.end());
  if (mode == binary::kStored || payload.empty()) {
    platform::le::append32(out, 0);
    platform::le::append32(out, static_cast<std::uint32_t>(payload.size()));
    platform::le::append32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
  } else if (mode == binary::kLz4) {
    const Bytes body = dewrap::lz4::compress_roblox_chunk_payload(payload);
    out.insert(out.end(), body.begin(), body.end());
  } else {
    dewrap::ZstdOptions options;
    options.level = binary::kZstdLevel;
    options.checksum = true;
    options.content_size = true;
    options.single_segment = false;
    const Bytes frame = dewrap::zstd::compress_with_options(payload, options);
    platform::le::append32(out, static_cast<std::uint32_t>(frame.size()));
    platform::le::append32(out, static_cast<std::uint32_t>(payload.size()));
    platform::le::append32(out, 0);
    out.insert(out.end(), frame.begin(), frame.end());
  }
}

namespace {

class BinaryWriter {
 public:
  explicit BinaryWriter(const Document& doc) : doc_(doc), things_(doc.graph.in_order()) {
    // Entities and notes are both kept in id order: one walk along the two
    // pairs them, where looking each note up costs a search of the whole map.
    notes_.assign(doc.graph.entities.size(), nullptr);
    numbers_.assign(doc.graph.entities.size(), std::nullopt);
    auto note = doc.notes.begin();
    std::size_t place = 0;
    for (const auto& [id, e] : doc.graph.entities) {
      while (note != doc.notes.end() && note->first < id) ++note;
      if (note != doc.notes.end() && note->first == id) notes_[place] = &note->second;
      ++place;
    }
  }

  SceneResult<Bytes> write() {
    TARNEL_TRY(number_things());
    TARNEL_TRY(group_classes());
    index_numbers();
    group_opaque();
    write_header();
    if (doc_.file.meta) write_meta();
    if (doc_.had_shared_chunk || !doc_.shared.empty()) write_shared();
    write_kept_chunks(true);
    std::uint32_t index = 0;
    for (auto& [key, members] : classes_) {
      TARNEL_TRY(write_class(index++, key, members));
    }
    if (opaque_used_ != doc_.file.opaque.size()) {
      return std::unexpected(SceneError::not_yet(
          "a property of a kind Tarnel does not know, on a class whose instances were added to, deleted or changed"));
    }
    out_.insert(out_.end(), pending_.begin(), pending_.end());
    TARNEL_TRY(write_parents());
    write_kept_chunks(false);
    write_chunk(out_, binary::kEnd, doc_.end_payload, binary::kStored);
    out_.insert(out_.end(), doc_.trailing.begin(), doc_.trailing.end());
    return std::move(out_);
  }

 private:
  // A thing keeps the number its note gives unless a dangling referent holds
  // it or an earlier thing kept it; the others count on from the largest
  // number there is, so they never meet a number already given. Which
  // things keep theirs is found by sorting, not by a set grown a thing at a
  // time, which costs an allocation a thing.
  SceneResult<void> number_things() {
    std::unordered_set<std::int32_t> dangling{-1};
    for (const Entity* e : things_) {
      for (const auto& [name, value] : e->props) dangling_numbers(value, dangling);
    }
    std::int64_t running = *std::max_element(dangling.begin(), dangling.end());
    std::vector<std::pair<std::int32_t, std::uint32_t>> claims;  // number, place in the walk
    claims.reserve(things_.size());
    for (std::size_t i = 0; i < things_.size(); ++i) {
      const Note* note = note_of(things_[i]);
      if (!note || !note->number) continue;
      running = std::max<std::int64_t>(running, *note->number);
      claims.emplace_back(*note->number, static_cast<std::uint32_t>(i));
    }
    std::sort(claims.begin(), claims.end());
    std::vector<std::optional<std::int32_t>> kept(things_.size());
    for (std::size_t i = 0; i < claims.size(); ++i) {
      const bool first = i == 0 || claims[i - 1].first != claims[i].first;
      if (first && !dangling.contains(claims[i].first)) kept[claims[i].second] = claims[i].first;
    }
    for (std::size_t i = 0; i < things_.size(); ++i) {
      std::int32_t number;
      if (kept[i]) {
        number = *kept[i];
      } else {
        if (running >= std::numeric_limits<std::int32_t>::max()) {
          return std::unexpected(SceneError::over_limit("more numbers than a Roblox file has for its things"));
        }
        number = static_cast<std::int32_t>(++running);
      }
      if (auto place = place_of(things_[i]); place && !numbers_[*place]) numbers_[*place] = number;
    }
    return {};
  }

  // Only references need a thing's number by its id: the rest of the
  // writer holds the thing itself.
  void index_numbers() {
    const bool refers = std::any_of(classes_.begin(), classes_.end(), [](const auto& entry) {
      return std::any_of(entry.first.signature.begin(), entry.first.signature.end(), [](const auto& column) {
        return column.second == columns::id::kReferent || column.second == columns::id::kContent;
      });
    });
    if (!refers) return;
    by_id_.reserve(things_.size());
    for (const Entity* e : things_) {
      if (auto number = number_of(e)) by_id_.emplace(e->id, *number);
    }
  }

  bool keeps_no_name(const Entity& e) const {
    const Note* note = note_of(&e);
    return note && note->unnamed && e.name == e.class_name;
  }

  // The things of one class mostly stand together and carry the same
  // columns: a thing whose key is the last one's joins its group without a
  // key of its own and a search of the groups.
  SceneResult<void> group_classes() {
    const ClassKey* last_key = nullptr;
    std::vector<const Entity*>* last_group = nullptr;
    for (const Entity* e : things_) {
      const Note* note = note_of(e);
      const bool service = note && note->service != 0;
      if (last_key && has_key(*e, service, *last_key)) {
        last_group->push_back(e);
        continue;
      }
      ClassKey key;
      key.name = e->class_name;
      key.service = service;
      key.signature.reserve(e->props.size() + 1);
      for (const auto& [name, value] : e->props) {
        auto type_id = columns::type_id_of(value);
        if (!type_id) {
          return std::unexpected(SceneError::not_yet(graph::path_of(doc_.graph, e->id) +
                                                     ": a Roblox file written as bytes cannot hold what " + name + " is"));
        }
        key.signature.emplace_back(name, *type_id);
      }
      if (!e->props.find("Name") && !keeps_no_name(*e)) key.signature.emplace_back("Name", columns::id::kString);
      std::sort(key.signature.begin(), key.signature.end());
      auto group = classes_.try_emplace(std::move(key)).first;
      group->second.push_back(e);
      last_key = &group->first;
      last_group = &group->second;
    }
    return {};
  }

  // Whether the key the thing would be given is `key`: its properties in
  // name order with their type ids, and a Name column added where the
  // thing has no Name property and keeps its name.
  bool has_key(const Entity& e, bool service, const ClassKey& key) const {
    if (key.service != service || key.name != e.class_name) return false;
    const bool adds_name = !e.props.find("Name") && !keeps_no_name(e);
    if (key.signature.size() != e.props.size() + (adds_name ? 1 : 0)) return false;
    auto column = key.signature.begin();
    bool name_placed = !adds_name;
    auto is_name_column = [&] { return column->first == "Name" && column->second == columns::id::kString; };
    for (const auto& [name, value] : e.props) {
      if (!name_placed && std::string_view("Name") < name) {
        if (!is_name_column()) return false;
        ++column;
        name_placed = true;
      }
      const auto type_id = columns::type_id_of(value);
      if (!type_id || column->first != name || column->second != *type_id) return false;
      ++column;
    }
    return name_placed || is_name_column();
  }

  void group_opaque() {
    for (const Opaque& o : doc_.file.opaque) {
      if (!o.ids.empty()) opaque_by_first_[o.ids.front()].push_back(&o);
    }
  }

  void write_header() {
    out_.insert(out_.end(), binary::kMagic.begin(), binary::kMagic.end());
    out_.insert(out_.end(), binary::kSignature.begin(), binary::kSignature.end());
    platform::le::append16(out_, 0);
    platform::le::append32(out_, static_cast<std::uint32_t>(classes_.size()));
    platform::le::append32(out_, static_cast<std::uint32_t>(things_.size()));
    out_.insert(out_.end(), doc_.reserved.begin(), doc_.reserved.end());
  }

  void write_meta() {
    Bytes payload;
    platform::le::append32(payload, static_cast<std::uint32_t>(doc_.file.meta->size()));
    for (const auto& [key, value] : *doc_.file.meta) {
      columns::put_string(payload, key);
      columns::put_string(payload, value);
    }
    write_chunk(out_, binary::kMeta, payload, doc_.chunk_mode);
  }

  void write_shared() {
    Bytes payload;
    platform::le::append32(payload, 0);
    platform::le::append32(payload, static_cast<std::uint32_t>(doc_.shared.size()));
    for (const SharedEntry& entry : doc_.shared) {
      Bytes key(16, 0);
      if (!entry.zero_hash) std::copy_n(entry.key.begin(), std::min<std::size_t>(16, entry.key.size()), key.begin());
      payload.insert(payload.end(), key.begin(), key.end());
      columns::put_string(payload, entry.value);
    }
    write_chunk(out_, binary::kSstr, payload, doc_.chunk_mode);
  }

  void write_kept_chunks(bool before_first_inst) {
    for (const KeptChunk& chunk : doc_.file.chunks) {
      if (chunk.before_first_inst == before_first_inst) write_chunk(out_, chunk.name, chunk.payload, doc_.chunk_mode);
    }
  }

  // Every thing of the graph was numbered; one without a number is one the
  // graph names but does not hold.
  SceneResult<std::int32_t> number_of(const Entity* e) const {
    const auto place = place_of(e);
    if (!place || !numbers_[*place]) return std::unexpected(SceneError::graph(graph::GraphError::unknown_id(e->id)));
    return *numbers_[*place];
  }

  // Things of the file keep their order in it; new things follow by number.
  SceneResult<void> order_members(std::vector<const Entity*>& members) const {
    using Keyed = std::pair<std::pair<std::uint32_t, std::int32_t>, const Entity*>;
    std::vector<Keyed> keyed;
    keyed.reserve(members.size());
    for (const Entity* e : members) {
      const Note* note = note_of(e);
      const std::uint32_t order = note && note->order ? *note->order : std::numeric_limits<std::uint32_t>::max();
      keyed.push_back({{order, TARNEL_TRY(number_of(e))}, e});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) members[i] = keyed[i].second;
    return {};
  }

  SceneResult<void> write_class(std::uint32_t index, const ClassKey& key, std::vector<const Entity*>& members) {
    TARNEL_TRY(order_members(members));
    std::vector<std::int32_t> numbers;
    numbers.reserve(members.size());
    for (const Entity* e : members) numbers.push_back(TARNEL_TRY(number_of(e)));
    Bytes inst;
    platform::le::append32(inst, index);
    columns::put_string(inst, key.name);
    inst.push_back(key.service ? 1 : 0);
    platform::le::append32(inst, static_cast<std::uint32_t>(members.size()));
    columns::put_referents(inst, numbers);
    if (key.service) inst.insert(inst.end(), members.size(), 1);
    write_chunk(out_, binary::kInst, inst, doc_.chunk_mode);

    std::vector<std::pair<std::string_view, Bytes>> props;
    // Each member's properties are walked once, in step with the columns,
    // which stand in the same name order.
    // The ends are taken once: asking a block for its end each column
    // costs a visit to the block's own memory per thing.
    std::vector<Cursor> cursors;
    cursors.reserve(members.size());
    for (const Entity* e : members) cursors.push_back({e->props.begin(), e->props.end()});
    for (const auto& [name, type_id] : key.signature) {
      Bytes payload = prop_head(index, name, type_id);
      auto written = write_values(payload, name, type_id, members, cursors);
      if (!written) return written;
      props.emplace_back(name, std::move(payload));
    }
    for (const Opaque* o : kept_columns(key, members)) {
      Bytes payload = prop_head(index, o->property, o->type_id);
      payload.insert(payload.end(), o->bytes.begin(), o->bytes.end());
      props.emplace_back(o->property, std::move(payload));
    }
    std::stable_sort(props.begin(), props.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, payload] : props) write_chunk(pending_, binary::kProp, payload, doc_.chunk_mode);
    return {};
  }

  static Bytes prop_head(std::uint32_t index, std::string_view name, std::uint8_t type_id) {
    Bytes payload;
    platform::le::append32(payload, index);
    columns::put_string(payload, name);
    payload.push_back(type_id);
    return payload;
  }

  struct Cursor {
    graph::Props::const_iterator at, end;
  };

  SceneResult<void> write_values(Bytes& payload, const std::string& name, std::uint8_t type_id,
                                 const std::vector<const Entity*>& members, std::vector<Cursor>& cursors) {
    std::deque<PropValue> names;  // the Name column's values for things without a Name property
    std::vector<const PropValue*> values;
    values.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Entity* e = members[i];
      auto& [at, end] = cursors[i];
      while (at != end && at->first < name) ++at;
      const PropValue* v = at != end && at->first == name ? &at->second : nullptr;
      if (!v) v = &names.emplace_back(PropValue::text(e->name));
      values.push_back(v);
    }
    const columns::WriteContext context{by_id_, doc_.shared};
    return columns::write_column(payload, type_id, values, context);
  }

  // Undecoded columns go back only onto exactly the things they were read for.
  std::vector<const Opaque*> kept_columns(const ClassKey& key, const std::vector<const Entity*>& members) {
    std::vector<const Opaque*> out;
    if (members.empty()) return out;
    auto group = opaque_by_first_.find(members.front()->id);
    if (group == opaque_by_first_.end()) return out;
    for (const Opaque* o : group->second) {
      const bool same_things =
          o->ids.size() == members.size() &&
          std::equal(o->ids.begin(), o->ids.end(), members.begin(), [](const EntityId& id, const Entity* e) { return id == e->id; });
      const bool shadowed = std::any_of(key.signature.begin(), key.signature.end(),
                                        [&](const auto& column) { return column.first == o->property; });
      if (o->class_name == key.name && (o->service != 0) == key.service && same_things && !shadowed) {
        out.push_back(o);
        ++opaque_used_;
      }
    }
    return out;
  }

  // Post-order: everything inside a thing before the thing, children in order.
  SceneResult<void> write_parents() {
    std::vector<std::int32_t> kids;
    std::vector<std::int32_t> parents;
    kids.reserve(things_.size());
    parents.reserve(things_.size());
    std::vector<std::pair<const EntityId*, bool>> stack;
    const auto by_id = graph::index_entities(doc_.graph);
    const auto lists = graph::index_child_lists(doc_.graph);
    for (auto it = doc_.graph.top.rbegin(); it != doc_.graph.top.rend(); ++it) stack.emplace_back(&*it, false);
    while (!stack.empty()) {
      auto [id, expanded] = stack.back();
      stack.pop_back();
      const Entity* e = by_id.find(*id);
      if (!e) continue;
      if (!expanded) {
        stack.emplace_back(id, true);
        if (const auto* list = lists.find(*id)) {
          for (auto it = list->rbegin(); it != list->rend(); ++it) stack.emplace_back(&*it, false);
        }
        continue;
      }
      kids.push_back(TARNEL_TRY(number_of(e)));
      parents.push_back(e->parent ? TARNEL_TRY(parent_number(*e->parent, by_id)) : -1);
    }
    Bytes payload;
    payload.push_back(0);
    platform::le::append32(payload, static_cast<std::uint32_t>(kids.size()));
    columns::put_referents(payload, kids);
    columns::put_referents(payload, parents);
    write_chunk(out_, binary::kPrnt, payload, doc_.chunk_mode);
    return {};
  }

  SceneResult<std::int32_t> parent_number(const EntityId& parent, const graph::IdIndex<const Entity>& by_id) const {
    const Entity* p = by_id.find(parent);
    if (!p) return std::unexpected(SceneError::graph(graph::GraphError::unknown_id(parent)));
    return number_of(p);
  }

  // The entities stand in one sorted vector, so an entity's place in it
  // names its note and its number without a lookup.
  std::optional<std::size_t> place_of(const Entity* e) const {
    const auto& entities = doc_.graph.entities;
    if (entities.empty()) return std::nullopt;
    const auto first = reinterpret_cast<std::uintptr_t>(&entities.begin()->second);
    const auto at = reinterpret_cast<std::uintptr_t>(e);
    const std::uintptr_t step = sizeof(*entities.begin());
    if (at < first || (at - first) % step != 0) return std::nullopt;
    const auto place = static_cast<std::size_t>((at - first) / step);
    if (place >= entities.size() || &(entities.begin() + static_cast<std::ptrdiff_t>(place))->second != e) {
      return std::nullopt;
    }
    return place;
  }

  const Note* note_of(const Entity* e) const {
    if (auto place = place_of(e)) return notes_[*place];
    return roblox_note_of(doc_, e->id);
  }

  const Document& doc_;
  const std::vector<const Entity*> things_;
  // By the entity's place among the graph's entities.
  std::vector<const Note*> notes_;
  std::vector<std::optional<std::int32_t>> numbers_;
  std::unordered_map<EntityId, std::int32_t> by_id_;  // numbers, where columns refer to things
  std::map<ClassKey, std::vector<const Entity*>> classes_;
  std::unordered_map<EntityId, std::vector<const Opaque*>> opaque_by_first_;
  std::size_t opaque_used_ = 0;
  Bytes out_;
  Bytes pending_;
};

}  // namespace

SceneResult<Bytes> Document::write_binary() const { return BinaryWriter(*this).write(); }

}  // namespace tarnel::scene::roblox
