#include "scene/godot/merge.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/bytes.h"
#include "platform/try.h"
#include "scene/godot/read.h"
#include "scene/godot/versions.h"
#include "scene/graph/merge.h"
#include "scene/roblox/same_shape.h"

namespace tarnel::scene::godot {

namespace {

using Bytes = platform::Bytes;

bool same_first_tag(const Document& a, const Document& b) { return a.is_scene == b.is_scene && a.head == b.head; }

const std::optional<std::string>* kept_lead(const Document& doc, const Spot& spot) {
  static const std::optional<std::string> kNone;
  auto it = doc.spellings.find(spot);
  return it == doc.spellings.end() ? &kNone : &it->second.lead;
}

bool place_exists(const Document& doc, const Spot& spot) {
  if (spot.kind == Spot::Kind::Head) return true;
  const graph::Entity* e = doc.graph.get(spot.id);
  return e && (spot.kind == Spot::Kind::Tag || e->props.find(spot.name));
}

// Text theirs put before a place that all three versions share, where ours
// left it as base had it. Whether anything was taken.
bool take_their_leads(Document& ours, const Document& base, const Document& theirs) {
  std::vector<Spot> spots;
  for (const Document* doc : {&base, &theirs}) {
    for (const auto& [spot, spelling] : doc->spellings) spots.push_back(spot);
  }
  bool taken = false;
  for (const Spot& spot : spots) {
    const auto& b = *kept_lead(base, spot);
    const auto& t = *kept_lead(theirs, spot);
    const auto& o = *kept_lead(ours, spot);
    if (t == b || o != b) continue;
    if (!place_exists(base, spot) || !place_exists(ours, spot) || !place_exists(theirs, spot)) continue;
    Spelling& mine = ours.spellings[spot];
    mine.lead = t;
    if (!mine.lead && !mine.value) ours.spellings.erase(spot);
    taken = true;
  }
  return taken;
}

// Whether ours changed text between places (or after the last) that theirs'
// bytes would lose: a lead of a shared place or the tail that differs from
// both base's and theirs'.
bool ours_text_would_be_lost(const Document& ours, const Document& base, const Document& theirs) {
  if (ours.tail != base.tail && ours.tail != theirs.tail) return true;
  for (const Document* doc : {&base, &ours}) {
    for (const auto& [spot, spelling] : doc->spellings) {
      const auto& o = *kept_lead(ours, spot);
      if (o == *kept_lead(base, spot) || o == *kept_lead(theirs, spot)) continue;
      if (place_exists(base, spot) && place_exists(ours, spot) && place_exists(theirs, spot)) return true;
    }
  }
  return false;
}

void take_their_first_tag(Document& ours, const Document& theirs) {
  ours.is_scene = theirs.is_scene;
  ours.head = theirs.head;
  ours.load_steps = theirs.load_steps;
  if (auto it = theirs.spellings.find(Spot::head()); it != theirs.spellings.end()) {
    ours.spellings.insert_or_assign(Spot::head(), it->second);
  } else {
    ours.spellings.erase(Spot::head());
  }
}

void join_entries(Document& ours, const Document& base, const Document& theirs) {
  std::set<std::pair<graph::EntityId, std::string>> listed(ours.entries.begin(), ours.entries.end());
  for (const Document* doc : {&theirs, &base}) {
    for (const auto& entry : doc->entries) {
      if (listed.insert(entry).second) ours.entries.push_back(entry);
    }
  }
}

// The document's text, once it has been read again and found to be the
// scene it holds. It is read with the unique_ids the merge took as ids, so
// that names made of ids (those of connections) come back the same; the
// reader may still name things anew (a renamed node without a unique_id gets
// a new path id), so the two are compared by places.
SceneResult<Bytes> written_and_read_back(const Document& doc) {
  auto text = TARNEL_TRY(doc.write());
  Bytes bytes(text.begin(), text.end());
  auto again = TARNEL_TRY(parse(bytes, unique_ids_taken(doc.graph)));
  if (!roblox::same_shape(again.graph, doc.graph)) {
    return std::unexpected(
        SceneError::not_yet("this merge: the file written for it does not read back as the scene that was combined"));
  }
  return bytes;
}

enum class FirstTag : std::uint8_t { Ours, Theirs };

SceneResult<FirstTag> first_tag_of_merge(const Document& base, const Document& ours, const Document& theirs) {
  if (same_first_tag(ours, theirs) || same_first_tag(theirs, base)) return FirstTag::Ours;
  if (same_first_tag(ours, base)) return FirstTag::Theirs;
  return std::unexpected(SceneError::not_yet("a merge where both sides changed the file's first tag"));
}

// Theirs' text between places and after the last, where ours left it as
// base had it. Whether anything was taken.
bool take_their_text(Document& ours, const Document& base, const Document& theirs) {
  bool taken = take_their_leads(ours, base, theirs);
  if (ours.tail == base.tail && ours.tail != theirs.tail) {
    ours.tail = theirs.tail;
    taken = true;
  }
  return taken;
}

// Ours' document made the merged file: it takes the merged graph over,
// with the kept texts of what only theirs or base has, and the first tag,
// line ends and entries the merge chose.
SceneResult<Bytes> merged_file(Document& ours, const Document& base, const Document& theirs, graph::SceneGraph merged,
                               FirstTag tag) {
  const std::array<const Document*, 2> sources = {&theirs, &base};
  ours.apply(std::move(merged), sources);
  if (tag == FirstTag::Theirs) take_their_first_tag(ours, theirs);
  if (ours.line_end == base.line_end) ours.line_end = theirs.line_end;
  join_entries(ours, base, theirs);
  ours.settle();
  return written_and_read_back(ours);
}

}  // namespace

SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base_bytes, std::span<const std::uint8_t> ours_bytes,
                                     std::span<const std::uint8_t> theirs_bytes) {
  if (auto settled = graph::SceneMerge::of_one_changed_side(base_bytes, ours_bytes, theirs_bytes)) return std::move(*settled);
  auto versions = TARNEL_TRY(parse_versions(base_bytes, ours_bytes, theirs_bytes));
  auto& [base, ours, theirs] = versions;

  const auto graphs = graphs_to_merge(versions);
  auto merged = graph::merge_scene_with(graphs[0], graphs[1], graphs[2], true);
  if (!merged.conflicts.empty()) return graph::SceneMerge::of_clashes(std::move(merged.conflicts));
  const FirstTag tag = TARNEL_TRY(first_tag_of_merge(base, ours, theirs));

  // A side's bytes stand as they are when the merge takes nothing from the
  // other side, text between places included.
  const bool ours_text_lost = ours_text_would_be_lost(ours, base, theirs);
  const bool taken = take_their_text(ours, base, theirs);
  if (tag == FirstTag::Ours && merged.graph == ours.graph && !taken) return graph::SceneMerge::copy_of(ours_bytes);
  const bool theirs_tag_stands = tag == FirstTag::Theirs || same_first_tag(ours, theirs);
  if (theirs_tag_stands && merged.graph == theirs.graph && !ours_text_lost) return graph::SceneMerge::copy_of(theirs_bytes);
  return graph::SceneMerge::of_bytes(TARNEL_TRY(merged_file(ours, base, theirs, std::move(merged.graph), tag)));
}

}  // namespace tarnel::scene::godot
