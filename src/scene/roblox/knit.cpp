#include "scene/roblox/knit.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "cas/blake3.h"
#include "cas/hex.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "platform/spread.h"

namespace tarnel::scene::roblox {

namespace {

// A hash of a thing is quick: fewer than this a thread are not worth one.
constexpr std::size_t kHashesAThread = 2048;

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

constexpr const char* kNotInFile = "a thing that is not in the file";
constexpr const char* kTwoPlaces = "a thing that is in two places at once";

void put_field(Bytes& out, std::string_view text) {
  platform::le::append64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// What tells apart siblings of equal class and name: the properties without
// references (those point at ids that are still being made).
void put_content(Bytes& bytes, const graph::Props& props) {
  for (const auto& [name, value] : props) {
    put_field(bytes, name);
    if (!holds_ref(value)) value.encode(bytes);
  }
}

void put_id_fields(Bytes& bytes, std::string_view parent, std::string_view class_name, std::string_view name,
                   std::span<const std::uint8_t> content) {
  put_field(bytes, parent);
  put_field(bytes, class_name);
  put_field(bytes, name);
  put_field(bytes, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

EntityId content_id(const cas::blake3::Digest& digest) {
  std::string text = "a:";
  cas::hex::append(text, std::span(digest).first(16));
  return EntityId(text);
}

// The hashes of `count` byte strings, the i-th of which `put(i, bytes)`
// appends: a run of them is laid out in one buffer and hashed side by side,
// and the runs are spread over threads.
template <typename Put>
void hash_all(std::size_t count, std::span<cas::blake3::Digest> out, const Put& put) {
  constexpr std::size_t kRun = 256;
  platform::spread((count + kRun - 1) / kRun, [&](std::size_t run) {
    const std::size_t from = run * kRun;
    const std::size_t to = std::min(count, from + kRun);
    Bytes bytes;
    bytes.reserve((to - from) * 192);  // most things' fields fit: growing costs more than the hashes
    std::vector<std::size_t> ends;
    ends.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      put(i, bytes);
      ends.push_back(bytes.size());
    }
    std::vector<std::span<const std::uint8_t>> inputs;
    inputs.reserve(to - from);
    std::size_t begin = 0;
    for (std::size_t end : ends) {
      inputs.emplace_back(bytes.data() + begin, end - begin);
      begin = end;
    }
    cas::blake3::hash_each(inputs, out.subspan(from, to - from));
  }, std::max<std::size_t>(1, kHashesAThread / kRun));
}

struct QueueEntry {
  std::optional<std::size_t> thing;  // none: the top level
  std::size_t depth;
};

// Siblings of one class and name that take content-made ids.
struct Group {
  std::optional<std::size_t> parent;
  std::size_t depth;
  std::string_view class_name;
  std::string_view name;
  std::vector<std::size_t> members;
};

class Knitter {
 public:
  Knitter(std::vector<Loose>& things, const std::vector<std::size_t>& top,
          const std::vector<std::vector<std::size_t>>& children)
      : things_(things), top_(top), children_(children), ids_(things.size()), parents_(things.size()),
        named_(things.size(), false) {
    visiting_.reserve(things.size());
  }

  SceneResult<void> place_all() {
    std::deque<QueueEntry> queue{{std::nullopt, 1}};
    while (!queue.empty()) {
      const QueueEntry entry = queue.front();
      queue.pop_front();
      if (entry.depth > kMaxDepth) {
        return std::unexpected(SceneError::over_limit("things inside one another more than 1024 deep"));
      }
      const auto& list = entry.thing ? children_[*entry.thing] : top_;
      TARNEL_TRY(group_children(entry, list));
      for (std::size_t child : list) {
        parents_[child] = entry.thing;
        visiting_.push_back(child);
        if (!children_[child].empty()) queue.push_back({child, entry.depth + 1});
      }
    }
    if (visiting_.size() != things_.size()) {
      return std::unexpected(SceneError::unreadable("things that are inside each other"));
    }
    name_groups();
    return {};
  }

  // The graph's stores filled straight in id order: the walk above has
  // checked that the things form a tree, so all a build would add is a
  // copy of every entity and a search for every parent. Ids repeat only if
  // two contents hash alike, and then the build says which.
  SceneResult<Knitted> finish() {
    const std::vector<std::uint32_t> order = places_in_id_order();
    for (std::size_t i = 1; i < order.size(); ++i) {
      prefetch_note_ahead(order, i);
      if (*ids_[order[i]] == *ids_[order[i - 1]]) return std::unexpected(repeated_id(*ids_[order[i]]));
    }
    Knitted out;
    graph::SceneGraph& g = out.graph;
    for (std::size_t at : top_) g.top.push_back(*ids_[at]);
    std::vector<graph::Entities::value_type> entities;
    std::vector<graph::ChildLists::value_type> lists;
    entities.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      prefetch_ahead(order, i);
      const std::uint32_t at = order[i];
      entities.emplace_back(*ids_[at], take_entity(at));
      if (!children_[at].empty()) {
        std::vector<EntityId> kids;
        kids.reserve(children_[at].size());
        for (std::size_t kid : children_[at]) kids.push_back(*ids_[kid]);
        lists.emplace_back(*ids_[at], std::move(kids));
      }
    }
    // The last use of the ids: they move into the notes, where a copy would
    // count a reference in each id's buffer.
    out.notes.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      prefetch_note_ahead(order, i);
      out.notes.append(std::move(*ids_[order[i]]), std::move(things_[order[i]].note));
    }
    // Let go of before the other stores grow: three versions are read at once.
    things_ = {};
    groups_ = {};  // their texts stood in the things
    g.entities = graph::Entities::of_sorted(std::move(entities));
    g.child_lists = graph::ChildLists::of_sorted(std::move(lists));
    return out;
  }

 private:
  // The places sorted by id. The places are sorted rather than the
  // entities, which are large to move.
  std::vector<std::uint32_t> places_in_id_order() const {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;  // id head, place
    keys.reserve(visiting_.size());
    for (std::size_t at : visiting_) keys.emplace_back(ids_[at]->head(), static_cast<std::uint32_t>(at));
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return *ids_[a.second] < *ids_[b.second];
    });
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const auto& [head, at] : keys) order.push_back(at);
    return order;
  }

  // Id order is no order of the places: every thing, id and parent id the
  // walk in id order copies is a cache miss, asked for here some entries
  // ahead, the places' own slots first, then what they point at.
  void prefetch_ahead(const std::vector<std::uint32_t>& order, std::size_t i) const {
    constexpr std::size_t kAhead = 8;
    if (i + 3 * kAhead < order.size()) {
      const std::uint32_t far = order[i + 3 * kAhead];
      __builtin_prefetch(&ids_[far]);
      __builtin_prefetch(&parents_[far]);
      __builtin_prefetch(&things_[far]);
      __builtin_prefetch(&children_[far]);
    }
    if (i + 2 * kAhead < order.size()) {
      const std::uint32_t mid = order[i + 2 * kAhead];
      ids_[mid]->prefetch();
      if (parents_[mid]) __builtin_prefetch(&ids_[*parents_[mid]]);
      things_[mid].props.prefetch();
    }
    if (i + kAhead < order.size()) {
      const std::uint32_t near = order[i + kAhead];
      if (parents_[near]) ids_[*parents_[near]]->prefetch();
      things_[near].props.prefetch_pairs();
    }
  }
  // The same for a walk that reads each place's id and note.
  void prefetch_note_ahead(const std::vector<std::uint32_t>& order, std::size_t i) const {
    constexpr std::size_t kAhead = 8;
    if (i + 2 * kAhead < order.size()) {
      __builtin_prefetch(&ids_[order[i + 2 * kAhead]]);
      __builtin_prefetch(&things_[order[i + 2 * kAhead]].note);
    }
    if (i + kAhead < order.size()) ids_[order[i + kAhead]]->prefetch();
  }

  // The thing at a place as an entity, its references resolved; its props
  // move out.
  Entity take_entity(std::size_t at) {
    Loose& thing = things_[at];
    std::optional<EntityId> parent;
    if (parents_[at]) parent = *ids_[*parents_[at]];
    const bool unnamed = !thing.name;
    Entity e(*ids_[at], thing.class_name, unnamed ? thing.class_name.str() : *thing.name, std::move(parent));
    e.props = std::move(thing.props);
    // Few values hold a reference, and the walk that finds them costs a heap stack.
    if (std::any_of(e.props.begin(), e.props.end(), [](const auto& pair) { return holds_ref(pair.second); })) {
      for (auto& [name, value] : e.props.pairs()) {
        if (holds_ref(value)) resolve_refs(value);
      }
    }
    thing.note.unnamed = unnamed;
    return e;
  }

  // What the build says of the things in the order of the walk, which
  // names the id whose second copy comes first.
  SceneError repeated_id(const EntityId& repeated) {
    std::vector<Entity> entities;
    entities.reserve(visiting_.size());
    for (std::size_t at : visiting_) entities.push_back(take_entity(at));
    auto graph = graph::SceneGraph::build(std::move(entities));
    return SceneError::graph(graph ? graph::GraphError::duplicate_id(repeated) : graph.error());
  }

  // Gives the children that own a UniqueId their ids and groups the others,
  // whose ids wait for their parent's.
  SceneResult<void> group_children(const QueueEntry& entry, const std::vector<std::size_t>& list) {
    std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> groups;
    for (std::size_t child : list) {
      if (child >= things_.size()) return std::unexpected(SceneError::unreadable(kNotInFile));
      if (named_[child]) return std::unexpected(SceneError::unreadable(kTwoPlaces));
      const Loose& thing = things_[child];
      if (thing.unique && uniques_.insert(*thing.unique).second) {
        ids_[child] = EntityId("u:" + *thing.unique);
        named_[child] = true;
        continue;
      }
      groups[{thing.class_name, thing.name ? std::string_view(*thing.name) : std::string_view(thing.class_name)}].push_back(child);
    }
    for (auto& [key, members] : groups) {
      for (std::size_t member : members) {
        if (named_[member]) return std::unexpected(SceneError::unreadable(kTwoPlaces));
        named_[member] = true;
      }
      groups_.push_back(Group{entry.thing, entry.depth, key.first, key.second, std::move(members)});
    }
    return {};
  }

  // The content-made ids. Hashing the contents of siblings alike costs most
  // of reading a large place, and each hash stands alone, so they are spread
  // over threads; so are the ids of each level, made from their parents'.
  void name_groups() {
    std::vector<std::size_t> hashed;
    for (const Group& g : groups_) {
      if (g.members.size() > 1) hashed.insert(hashed.end(), g.members.begin(), g.members.end());
    }
    std::vector<cas::blake3::Digest> hashes(hashed.size());
    hash_all(hashed.size(), hashes, [&](std::size_t i, Bytes& bytes) { put_content(bytes, things_[hashed[i]].props); });

    // Per member of a group: its content (hash and rank), or none.
    struct Pending {
      const Group* group;
      std::size_t member;
      std::array<std::uint8_t, 36> content;  // the hash, then the rank little-endian
      bool alike = false;                    // whether the content counts
    };
    std::vector<Pending> pending;
    pending.reserve(things_.size());
    std::size_t next_hash = 0;
    std::vector<std::size_t> level_ends;
    for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
      const Group& g = groups_[gi];
      if (gi > 0 && groups_[gi - 1].depth != g.depth) level_ends.push_back(pending.size());
      std::map<cas::blake3::Digest, std::uint32_t> ranks;
      for (std::size_t member : g.members) {
        Pending p{&g, member, {}};
        if (g.members.size() > 1) {
          const cas::blake3::Digest& hash = hashes[next_hash++];
          std::copy(hash.begin(), hash.end(), p.content.begin());
          platform::le::store32(p.content.data() + hash.size(), ranks[hash]++);
          p.alike = true;
        }
        pending.push_back(p);
      }
    }
    level_ends.push_back(pending.size());
    std::size_t from = 0;
    std::vector<cas::blake3::Digest> digests;
    for (std::size_t to : level_ends) {
      digests.resize(to - from);
      hash_all(to - from, digests, [&](std::size_t i, Bytes& bytes) {
        const Pending& p = pending[from + i];
        const std::string_view parent_text = p.group->parent ? ids_[*p.group->parent]->text() : std::string_view();
        const std::span<const std::uint8_t> content =
            p.alike ? std::span<const std::uint8_t>(p.content) : std::span<const std::uint8_t>();
        put_id_fields(bytes, parent_text, p.group->class_name, p.group->name, content);
      });
      platform::spread(to - from, [&](std::size_t i) { ids_[pending[from + i].member] = content_id(digests[i]); },
                       kHashesAThread);
      from = to;
    }
  }

  void resolve_refs(PropValue& value) {
    value.each_ref_mut([&](EntityId& id) {
      if (auto place = provisional_place(id.text(), things_.size())) id = *ids_[*place];
    });
  }

  std::vector<Loose>& things_;
  const std::vector<std::size_t>& top_;
  const std::vector<std::vector<std::size_t>>& children_;
  std::vector<std::optional<EntityId>> ids_;
  std::vector<std::optional<std::size_t>> parents_;
  std::vector<std::size_t> visiting_;
  std::vector<bool> named_;  // given an id, or grouped to be given one
  std::vector<Group> groups_;  // in the order of the walk, so level by level
  std::unordered_set<std::string> uniques_;
};

}  // namespace

std::optional<std::size_t> provisional_place(std::string_view text, std::size_t count) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value >= count) return std::nullopt;  // also keeps the sum from overflowing
  }
  return value;
}

SceneResult<Knitted> knit(std::vector<Loose> things, const std::vector<std::size_t>& top,
                          const std::vector<std::vector<std::size_t>>& children) {
  Knitter knitter(things, top, children);
  TARNEL_TRY(knitter.place_all());
  return knitter.finish();
}

}  // namespace tarnel::scene::roblox
