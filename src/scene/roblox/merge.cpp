#include "scene/roblox/merge.h"

#include <algorithm>
#include <set>

#include "platform/memory.h"
#include "platform/try.h"
#include "scene/graph/merge.h"
#include "scene/roblox/earlier_things.h"
#include "scene/roblox/freed_aside.h"
#include "scene/roblox/pairing.h"
#include "scene/roblox/same_shape.h"
#include "platform/spread.h"

namespace tarnel::scene::roblox {

namespace {

using graph::EntityId;
using graph::SceneMerge;

// One part of the file taken as a whole: the side that changed it, or a
// failure naming it when both did (ours, for the parts without a label).
template <typename T>
SceneResult<void> merge_part(T& merged, const T& base, const T& ours, const T& theirs, const char* label) {
  if (ours == theirs || theirs == base) {
    merged = ours;
  } else if (ours == base) {
    merged = theirs;
  } else if (label) {
    return std::unexpected(SceneError::not_yet(std::string("a merge where both sides changed ") + label));
  } else {
    merged = ours;
  }
  return {};
}

SceneResult<FileParts> merge_parts(const FileParts& b, const FileParts& o, const FileParts& t) {
  FileParts m;
  SceneResult<void> r;
  if (!(r = merge_part(m.meta, b.meta, o.meta, t.meta, "the file's META")) ||
      !(r = merge_part(m.chunks, b.chunks, o.chunks, t.chunks, "a chunk of a kind Tarnel does not know")) ||
      !(r = merge_part(m.opaque, b.opaque, o.opaque, t.opaque, "a property of a kind Tarnel does not know")) ||
      !(r = merge_part(m.first_line, b.first_line, o.first_line, t.first_line, "the file's first line")) ||
      !(r = merge_part(m.before_items, b.before_items, o.before_items, t.before_items,
                       "what stands before the first Item")) ||
      !(r = merge_part(m.after_items, b.after_items, o.after_items, t.after_items, "what stands after the last Item")) ||
      !(r = merge_part(m.before_close, b.before_close, o.before_close, t.before_close, nullptr)) ||
      !(r = merge_part(m.tail, b.tail, o.tail, t.tail, nullptr))) {
    return std::unexpected(r.error());
  }
  return m;
}

// The rule for one kept spelling: ours' change stands; else theirs' change
// is taken, its removal included.
void merge_text(std::optional<std::string>& o, const std::optional<std::string>& b,
                const std::optional<std::string>& t) {
  if (o && b) {
    if (*o == *b && t != b) o = t;
  } else if (!o && !b && t) {
    o = t;
  }
}

const std::optional<std::string>& lead_in(const XmlNote& note, const std::string& name) {
  static const std::optional<std::string> kNone;
  auto it = note.prop_notes.find(name);
  return it == note.prop_notes.end() ? kNone : it->second.lead;
}

bool has_prop(const Document& doc, const EntityId& id, const std::string& name) {
  const graph::Entity* e = doc.graph.get(id);
  return e && e->props.find(name);
}

XmlNote merged_spelling(const XmlNote& o, const XmlNote& b, const XmlNote& t, const Document& ours,
                        const Document& base, const Document& theirs, const EntityId& id) {
  XmlNote out = o;
  merge_text(out.lead, b.lead, t.lead);
  merge_text(out.end_lead, b.end_lead, t.end_lead);
  const auto none = PropsState::None;
  if (o.props_state != none && b.props_state != none && t.props_state != none) {
    merge_text(out.props_lead, b.props_lead, t.props_lead);
    merge_text(out.props_end_lead, b.props_end_lead, t.props_end_lead);
  }
  std::set<std::string> names;
  for (const auto& [name, note] : b.prop_notes) names.insert(name);
  for (const auto& [name, note] : t.prop_notes) names.insert(name);
  for (const std::string& name : names) {
    const bool everywhere = name == "Name" ? ours.graph.contains(id)
                                          : has_prop(ours, id, name) && has_prop(base, id, name) && has_prop(theirs, id, name);
    if (!everywhere) continue;
    std::optional<std::string> lead = lead_in(o, name);
    merge_text(lead, lead_in(b, name), lead_in(t, name));
    auto it = out.prop_notes.find(name);
    if (it != out.prop_notes.end()) {
      it->second.lead = std::move(lead);
      if (!it->second.raw && !it->second.lead) out.prop_notes.erase(it);
    } else if (lead) {
      out.prop_notes.emplace(name, PropNote{std::nullopt, {}, std::move(lead)});
    }
  }
  return out;
}

}  // namespace

void merge_xml_notes(Document& ours, const Document& base, const Document& theirs) {
  for (auto [id, note] : ours.notes) {
    // Binary files keep no spelling: their things need no search of the other versions.
    if (!note.xml) continue;
    const Note* b = roblox_note_of(base, id);
    const Note* t = roblox_note_of(theirs, id);
    if (!note.xml || !b || !b->xml || !t || !t->xml) continue;
    XmlNote merged = merged_spelling(*note.xml, *b->xml, *t->xml, ours, base, theirs, id);
    if (!(merged == *note.xml)) note.xml = std::make_shared<const XmlNote>(std::move(merged));
  }
}

SceneResult<SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                              std::span<const std::uint8_t> theirs) {
  if (auto settled = SceneMerge::of_one_changed_side(base, ours, theirs)) return std::move(*settled);
  // The versions are read side by side, the sides beside the base: its
  // reader gives out its property blocks before making its ids, and theirs
  // share what they did not change. Of the faults the first in the order
  // base, ours, theirs is told, as reading them in turn did. Where the
  // three cannot have threads of their own, the calling thread reads them
  // in that order, and the base's blocks are settled before a side waits.
  const std::span<const std::uint8_t> inputs[] = {base, ours, theirs};
  EarlierThings base_things;
  std::optional<SceneResult<Document>> read[3];
  platform::spread(3, [&](std::size_t i) {
    if (i == 0) {
      read[0] = Document::parse(inputs[0], nullptr, &base_things);
      // What the base's read let go of is handed back while the sides,
      // which allocate elsewhere, still read.
      platform::give_back_freed_memory();
      base_things.close();
    } else {
      read[i] = Document::parse(inputs[i], &base_things, nullptr);
    }
  }, 1);
  for (auto& r : read) {
    if (!*r) return std::unexpected(r->error());
  }
  Document b = std::move(**read[0]);
  Document o = std::move(**read[1]);
  Document t = std::move(**read[2]);
  for (auto& r : read) r.reset();
  if (b.form != o.form || o.form != t.form) {
    return std::unexpected(SceneError::not_yet("a merge of a Roblox file written as XML with one written as bytes"));
  }

  // Each side is paired with the base and renamed on its own.
  Pairing pairs[2];
  SceneResult<void> renamed[2];
  Document* sides[] = {&o, &t};
  platform::spread(2, [&](std::size_t i) {
    pairs[i] = pair_with_base(b.graph, sides[i]->graph);
    renamed[i] = rename_things(*sides[i], pairs[i].renames);
  }, 1);
  for (auto& r : renamed) {
    if (!r) return std::unexpected(r.error());
  }
  const Pairing& ours_pairs = pairs[0];
  const Pairing& theirs_pairs = pairs[1];

  auto merged = graph::merge_scene_with(b.graph, o.graph, t.graph, false);
  if (!merged.conflicts.empty()) return SceneMerge::of_clashes(std::move(merged.conflicts));
  auto lost = unpaired_clashes(ours_pairs.unpaired, theirs_pairs.unpaired, merged.graph);
  if (!lost.empty()) return SceneMerge::of_clashes(std::move(lost));

  auto parts = TARNEL_TRY(merge_parts(b.file, o.file, t.file));
  if (merged.graph == o.graph && parts == o.file) return SceneMerge::copy_of(ours);
  if (merged.graph == t.graph && parts == t.file) return SceneMerge::copy_of(theirs);

  merge_xml_notes(o, b, t);
  // What the merge no longer needs is let go of on threads of its own while
  // it goes on: ours' own scene as it takes the merged one, the other
  // versions once their notes are copied, the read-back at the end.
  FreedAside aside;
  aside.free(std::move(o.graph));
  const Document* others[] = {&t, &b};
  TARNEL_TRY(o.apply(std::move(merged.graph), others));
  aside.free(std::move(b));
  aside.free(std::move(t));
  o.file = std::move(parts);
  auto written = TARNEL_TRY(o.write());
  auto back = TARNEL_TRY(Document::parse_beside(written, o));
  if (!same_shape(back.graph, o.graph)) {
    return std::unexpected(SceneError::not_yet(
        "this merge: the file written for it does not read back as the scene that was combined"));
  }
  aside.free(std::move(back));
  aside.free(std::move(o));
  return SceneMerge::of_bytes(std::move(written));
}

}  // namespace tarnel::scene::roblox
