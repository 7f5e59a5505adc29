/*
 * Merges three scene graphs over and over, letting agree change the other side's graph after each
 * merge, until a merge finds no clash. The settled graph then goes to scene_by_kind, which parses
 * the three files again as documents of their format and writes the graph out as a file. A last
 * merge of whole files joins that with the chosen file. One kind number steers reading, settling,
 * writing and merging, and a step that fails ends the work with nothing.
 */
#include "ossel/scenes/apply.h"

#include <array>

#include "scene/entry.h"
#include "scene/gltf/document.h"
#include "scene/gltf/merge.h"
#include "scene/godot/document.h"
#include "scene/godot/read.h"
#include "scene/graph/merge.h"
#include "scene/roblox/document.h"
#include "scene/unity/document.h"
#include "scene/unity/merge.h"

namespace tarnel::ossel::scenes {
namespace {

namespace graph = scene::graph;

// These have to match the numbers scene::kind_of gives, as the same kind is passed both to the
// scene functions and to the switch in scene_by_kind.
constexpr std::uint8_t kRobloxBinary = 1, kRobloxXml = 2, kGodotScene = 3, kGodotResource = 4,
                       kUnity = 5, kGltf = 6, kGlb = 7;

std::optional<platform::Bytes> bytes_of(std::string_view text) {
  return platform::Bytes(text.begin(), text.end());
}

template <typename Parse>
auto parse_three(Parse parse, std::span<const std::uint8_t> base, std::span<const std::uint8_t> chosen,
                 std::span<const std::uint8_t> other) {
  using Doc = typename decltype(parse(base))::value_type;
  // Holds all three documents or none, in the order base, chosen, other, which the callers unpack
  // by position. Being declared first, it also gives every early return the same type, as the auto
  // return type requires.
  std::optional<std::array<Doc, 3>> docs;
  auto b = parse(base);
  if (!b) return docs;
  auto c = parse(chosen);
  if (!c) return docs;
  auto o = parse(other);
  if (!o) return docs;
  docs.emplace(std::array<Doc, 3>{std::move(*b), std::move(*c), std::move(*o)});
  return docs;
}

std::optional<platform::Bytes> roblox_by_graph(graph::SceneGraph g, std::span<const std::uint8_t> base,
                                               std::span<const std::uint8_t> chosen,
                                               std::span<const std::uint8_t> other) {
  auto docs = parse_three([](auto bytes) { return scene::roblox::Document::parse(bytes); }, base, chosen, other);
  if (!docs) return std::nullopt;
  auto& [b, c, o] = *docs;
  // The graph may hold entities that agree copied from the chosen side and that the other file
  // never had, so the other document gets the chosen and base documents along with the graph.
  const scene::roblox::Document* sources[] = {&c, &b};
  if (!o.apply(std::move(g), sources)) return std::nullopt;
  auto written = o.write();
  if (!written) return std::nullopt;
  return std::move(*written);
}

std::optional<platform::Bytes> godot_by_graph(graph::SceneGraph g, std::span<const std::uint8_t> base,
                                              std::span<const std::uint8_t> chosen,
                                              std::span<const std::uint8_t> other) {
  auto docs = parse_three([](auto bytes) { return scene::godot::parse(bytes); }, base, chosen, other);
  if (!docs) return std::nullopt;
  auto& [b, c, o] = *docs;
  // Chosen comes before base here too, for entities that the other file itself does not hold.
  const scene::godot::Document* sources[] = {&c, &b};
  o.apply(std::move(g), sources);
  auto written = o.write();
  if (!written) return std::nullopt;
  return bytes_of(*written);
}

// Unity and glTF write a combined document over base, other and chosen.
template <typename Parse, typename Apply>
std::optional<platform::Bytes> combined_by_graph(Parse parse, Apply apply, const graph::SceneGraph& g,
                                                 std::span<const std::uint8_t> base,
                                                 std::span<const std::uint8_t> chosen,
                                                 std::span<const std::uint8_t> other) {
  auto docs = parse_three(parse, base, chosen, other);
  if (!docs) return std::nullopt;
  auto& [b, c, o] = *docs;
  // The order here is base, other, chosen, unlike in parse_three; swapping the last two would
  // exchange the roles of the sides.
  auto combined = apply(g, b, o, c);
  // The result can hold one of several types. Only the first is a document to write, so this test
  // has to come before std::get<0>.
  if (!combined || combined->index() != 0) return std::nullopt;
  return std::get<0>(*combined).write();
}

// One round of merging the three graphs; nothing when a clash could not be
// settled, else whether the round found clashes.
std::optional<bool> settle_round(std::uint8_t kind, const graph::SceneGraph& base,
                                 const graph::SceneGraph& chosen, graph::SceneGraph& other) {
  // Both Godot kinds ask the merge for unique names; the other kinds do not.
  const bool unique_names = kind == kGodotScene || kind == kGodotResource;
  const auto merged = graph::merge_scene_with(base, chosen, other, unique_names);
  // The clashes were listed before any repair, so a later one is settled on a graph that earlier
  // ones have already changed. That is why a round that settled everything still returns true:
  // another merge has to show that no clash is left or newly made.
  for (const graph::SceneConflict& clash : merged.conflicts) {
    if (!agree(clash, base, chosen, other)) return std::nullopt;
  }
  return !merged.conflicts.empty();
}

}  // namespace

std::optional<platform::Bytes> scene_by_kind(std::uint8_t kind, graph::SceneGraph g,
                                             std::span<const std::uint8_t> base,
                                             std::span<const std::uint8_t> chosen,
                                             std::span<const std::uint8_t> other) {
  switch (kind) {
    case kRobloxBinary:
    case kRobloxXml:
      return roblox_by_graph(std::move(g), base, chosen, other);
    case kGodotScene:
    case kGodotResource:
      return godot_by_graph(std::move(g), base, chosen, other);
    // From here on the graph is only read, so it is passed on without a move.
    case kUnity:
      return combined_by_graph([](auto bytes) { return scene::unity::parse(bytes); },
                               [](const auto&... args) { return scene::unity::apply(args...); }, g, base,
                               chosen, other);
    case kGltf:
    case kGlb:
      return combined_by_graph([](auto bytes) { return scene::gltf::parse(bytes); },
                               [](const auto&... args) { return scene::gltf::apply(args...); }, g, base,
                               chosen, other);
    default:
      return std::nullopt;
  }
}

std::optional<platform::Bytes> apply_scene_changes(std::uint8_t kind, std::span<const std::uint8_t> base,
                                                   std::span<const std::uint8_t> mine,
                                                   std::span<const std::uint8_t> theirs, bool theirs_wins) {
  // From here on the sides are chosen and other, not mine and theirs. With theirs_wins set, other
  // is mine, and it is mine that gets rewritten.
  const std::span<const std::uint8_t> chosen_bytes = theirs_wins ? theirs : mine;
  const std::span<const std::uint8_t> other_bytes = theirs_wins ? mine : theirs;
  auto base_graph = scene::read_graph(kind, base);
  if (!base_graph) return std::nullopt;
  // Both sides are read against the base, as agree looks up the same ids in all three graphs and
  // they must mean the same entities there.
  auto chosen = scene::read_graph_against(kind, base, chosen_bytes);
  if (!chosen) return std::nullopt;
  auto other = scene::read_graph_against(kind, base, other_bytes);
  if (!other) return std::nullopt;

  for (int clashing = 0;;) {
    auto found = settle_round(kind, *base_graph, *chosen, *other);
    if (!found) return std::nullopt;
    if (!*found) break;
    // Only rounds with clashes count. With a limit of 8, seven such rounds followed by one without
    // a clash succeed, while an eighth with clashes gives up even though agree settled each of
    // them.
    if (++clashing == kMaxClashingMerges) return std::nullopt;
  }
  auto rewritten = scene_by_kind(kind, std::move(*other), base, chosen_bytes, other_bytes);
  if (!rewritten) return std::nullopt;
  auto merged = scene::merge_file(kind, base, chosen_bytes, *rewritten);
  // Graphs that agree do not prove that the files merge, so a result that still has clashes is
  // dropped here as well.
  if (!merged || !merged->merged()) return std::nullopt;
  return *merged->merged();
}

}  // namespace tarnel::ossel::scenes
