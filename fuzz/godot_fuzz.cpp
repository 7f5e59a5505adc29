// Reads any bytes as a Godot scene or resource, then merges three versions
// of it.
//
// The input is a seed file, optionally followed by a NUL byte and choice
// bytes (the last NUL splits them; a plain file takes its choices from a
// hash of itself). What parses must write (in the writer's order of
// sections, each place with its own text), read back and write again to
// the same text; taking its own graph over and settling it, as a merge
// does, must write a file that reads back as the same scene. Then ours and
// theirs are the seed with a few edits each, chosen by the choice bytes
// (deletions, changes, renames, moves, new nodes, unique_ids gained or
// lost), and the three merge: a merge may clash or refuse (its own check
// refuses a file that would not read back as the scene it combined), but a
// file the merge wrote must read and write back as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "scene/godot/text.h"
#include "scene/roblox/same_shape.h"

using namespace tarnel::scene;
using graph::EntityId;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The choice bytes in turn, then a generator seeded from the input.
class Choices {
 public:
  Choices(std::span<const std::uint8_t> given, std::span<const std::uint8_t> seed) : given_(given) {
    for (std::uint8_t b : seed) state_ = (state_ ^ b) * 0x100000001b3ull;  // FNV-1a
  }

  std::size_t below(std::size_t n) {
    if (n == 0) return 0;
    if (at_ < given_.size()) return given_[at_++] % n;
    state_ += 0x9e3779b97f4a7c15ull;  // splitmix64
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>((z ^ (z >> 31)) % n);
  }

 private:
  std::span<const std::uint8_t> given_;
  std::size_t at_ = 0;
  std::uint64_t state_ = 0xcbf29ce484222325ull;
};

std::vector<EntityId> ids_of(const graph::SceneGraph& g, bool nodes_only) {
  std::vector<EntityId> out;
  for (const auto& [id, e] : g.entities) {
    if (!nodes_only || godot::godot_spot_kind(id) == godot::SpotKind::Node) out.push_back(id);
  }
  return out;
}

void for_every_node(graph::SceneGraph& g, bool give) {
  for (const EntityId& id : ids_of(g, true)) {
    if (give) {
      const std::size_t digits = std::hash<std::string_view>()(id.text()) % 1'000'000'000;
      (void)g.set_prop(id, "@unique_id", godot::literal(std::to_string(digits)));
    } else {
      (void)g.remove_prop(id, "@unique_id");
    }
  }
}

// One edit of the kind a teammate or a newer Godot makes. Edits the graph
// refuses leave it as it was.
void edit(graph::SceneGraph& g, Choices& pick, std::size_t serial) {
  const std::vector<EntityId> all = ids_of(g, false), nodes = ids_of(g, true);
  if (all.empty()) return;
  const EntityId& any = all[pick.below(all.size())];
  const EntityId& node = nodes.empty() ? any : nodes[pick.below(nodes.size())];
  const graph::Entity& e = *g.get(any);
  switch (pick.below(9)) {
    case 0:
      if (e.parent || godot::godot_spot_kind(any) != godot::SpotKind::Node) (void)g.remove_subtree(any);
      break;
    case 1:
      if (!e.props.empty()) (void)g.remove_prop(any, (e.props.begin() + pick.below(e.props.size()))->first);
      break;
    case 2:
      (void)g.set_prop(any, pick.below(2) ? "changed" : "position", godot::literal(std::to_string(serial)));
      break;
    case 3: (void)g.rename(node, g.get(node)->name + "x"); break;
    case 4: (void)g.reparent(node, nodes.empty() ? std::nullopt : std::optional(nodes[pick.below(nodes.size())])); break;
    case 5:
      (void)g.add(graph::Entity(EntityId("added/" + std::to_string(serial)), "Node", "Added" + std::to_string(serial),
                                node));
      break;
    case 6: for_every_node(g, true); break;
    case 7: for_every_node(g, false); break;
    case 8: (void)g.place(any, 0); break;
  }
}

// The seed with one to three edits, written; the seed itself when the
// writer refuses what the edits made or the reader what it wrote (an edit
// may take away what a section needs, as the path of an [ext_resource]).
std::string edited(const godot::Document& seed, const std::string& seed_text, Choices& pick, std::size_t side) {
  godot::Document doc = seed;
  const std::size_t edits = 1 + pick.below(3);
  for (std::size_t i = 0; i < edits; ++i) edit(doc.graph, pick, side * 10 + i);
  auto text = doc.write();
  return text && godot::parse(bytes_of(*text)) ? *text : seed_text;
}

void check_merge(const godot::Document& seed, const std::string& seed_text, Choices& pick) {
  const std::string ours = edited(seed, seed_text, pick, 1);
  const std::string theirs = edited(seed, seed_text, pick, 2);
  auto merged = godot::merge(bytes_of(seed_text), bytes_of(ours), bytes_of(theirs));
  if (!merged) return;
  const auto* bytes = merged->merged();
  if (!bytes) return;
  // A side's bytes stand as they are, in whatever order of sections; a file
  // the merge wrote is in the writer's order and must come back unchanged.
  const std::string text(bytes->begin(), bytes->end());
  if (text == ours || text == theirs) return;
  auto again = godot::parse(*bytes);
  if (!again || again->write() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  std::span<const std::uint8_t> seed = input, given;
  for (std::size_t i = size; i-- > 0;) {
    if (data[i] == 0) {
      seed = input.first(i);
      given = input.subspan(i + 1);
      break;
    }
  }
  auto doc = godot::parse(seed);
  if (!doc) return 0;
  auto text = doc->write();
  if (!text) std::abort();
  auto again = godot::parse(bytes_of(*text));
  if (!again || again->write() != *text) std::abort();
  godot::Document settled = *doc;
  settled.apply(doc->graph, {});
  settled.settle();
  auto written = settled.write();
  if (!written) std::abort();
  auto reread = godot::read_graph(bytes_of(*written));
  if (!reread || !roblox::same_shape(*reread, settled.graph)) std::abort();
  Choices pick(given, seed);
  check_merge(*doc, std::string(seed.begin(), seed.end()), pick);
  return 0;
}
