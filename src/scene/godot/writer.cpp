// The writer's walk over a Godot document: every place of the file in the
// order Godot itself writes them, made afresh from the graph.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "cas/blake3.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "scene/godot/document.h"
#include "scene/godot/node_path.h"
#include "scene/godot/tag_keys.h"
#include "scene/godot/text.h"
#include "scene/godot/value_writer.h"

namespace tarnel::scene::godot {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

SceneError cannot(std::string text) { return SceneError::not_yet(std::move(text)); }

// The id a new external resource gets: its place among the external
// resources, "_" and five letters or digits from a hash of its entity id.
std::string made_ext_id(const EntityId& id, std::size_t place, std::uint32_t attempt) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  platform::Bytes input(id.text().begin(), id.text().end());
  // The attempt goes in as four bytes, lowest first, so a clash leads to a different hash input,
  // while the same id, place and attempt give the same text on every write.
  for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<std::uint8_t>(attempt >> shift));
  const auto digest = cas::blake3::hash(input);
  std::string out = std::to_string(place) + "_";
  // One digest byte picks one character: a byte of 40 gives 40 % 36 = 4, the letter e.
  for (std::size_t i = 0; i < 5; ++i) out += kAlphabet[digest[i] % kAlphabet.size()];
  return out;
}

// One pass over a document, handing each piece of text to the step with its spot and the white
// space before it. The first two stages only check and collect: they sort the entities and fill
// the Naming. The other stages write and rely on both. An error ends the walk at once, after the
// step may already have received part of the file.
class Walk {
 public:
  Walk(const Document& doc, const Document::Step& step)
      : doc_(doc), g_(doc.graph), step_(step), line_end_(doc.line_end), blank_line_(doc.line_end + doc.line_end) {}

  SceneResult<void> run() {
    // The order is both the file's layout and a dependency: a value in any section may need a
    // resource id or a node path, so all names are settled before the head is written.
    for (auto stage : {&Walk::sort_top, &Walk::name_nodes, &Walk::write_head, &Walk::write_resources,
                       &Walk::write_nodes, &Walk::write_entries}) {
      TARNEL_TRY((this->*stage)());
    }
    return {};
  }

 private:
  enum class Last { Head, ExtResource, SubResource, Resource, Node, Connection, Editable };

  // One line end after a section of the same kind (for the kinds Godot
  // writes without a blank line between them), else a blank line.
  std::string_view lead_after(Last kind) const { return last_ == kind ? std::string_view(line_end_) : blank_line_; }

  // Every section tag goes through here, so that lead_after knows what kind came before. Property
  // lines call the step directly and leave the last kind as it is.
  void emit(const Spot& spot, std::string_view lead, std::string_view text, Last kind) {
    step_(spot, lead, text);
    last_ = kind;
  }

  SceneResult<void> sort_top() {
    for (const EntityId& id : g_.top) {
      switch (godot_spot_kind(id)) {
        case SpotKind::ExtResource: exts_.push_back(id); break;
        case SpotKind::SubResource: subs_.push_back(id); break;
        case SpotKind::Resource:
          // Refuses a second [resource] as well as one in a scene, since the file has room for one
          // only.
          if (resource_ || doc_.is_scene) return std::unexpected(cannot("a [resource] in a scene"));
          resource_ = id;
          break;
        case SpotKind::Node:
          // A scene has a single root, so a second node without a parent at the top is refused, as
          // is any node in a resource file.
          if (first_node_ || !doc_.is_scene) {
            return std::unexpected(cannot("a scene with two first nodes, or a node in a resource"));
          }
          first_node_ = id;
          break;
      }
    }
    name_resources();
    return {};
  }

  void name_resources() {
    std::unordered_set<std::string> handed_out;
    for (std::size_t n = 1; n <= exts_.size(); ++n) {
      const EntityId& id = exts_[n - 1];
      std::string text;
      // An id the file already used is kept, so that unchanged references keep their text. When
      // two resources claim the same one, the earlier in the list has it and the later gets a made
      // one.
      if (auto kept = doc_.ext_ids.find(id); kept != doc_.ext_ids.end() && !handed_out.contains(kept->second)) {
        text = kept->second;
      } else {
        for (std::uint32_t attempt = 0;; ++attempt) {
          text = made_ext_id(id, n, attempt);
          if (!handed_out.contains(text)) break;
        }
      }
      // The insertion copies the text and so must come before the move below empties it.
      handed_out.insert(text);
      naming_.ids[id] = std::move(text);
    }
    // Drops the four characters of "sub:", so sub:abc is written with the id abc.
    for (const EntityId& id : subs_) naming_.ids[id] = std::string(id.text().substr(4));
  }

  SceneResult<void> name_nodes() {
    for (const Entity* e : g_.in_order()) {
      if (godot_spot_kind(e->id) != SpotKind::Node) {
        if (e->parent) return std::unexpected(cannot("a resource inside another thing"));
        continue;
      }
      // The root's path is a dot whatever its name is; paths of other nodes are built from their
      // parent's.
      std::string path = ".";
      if (e->parent) {
        auto parent = naming_.paths.find(*e->parent);
        // Parents have to come before their children in the order, as the path is looked up among
        // those already made. A resource never gets a path, so a node inside one ends here too.
        if (parent == naming_.paths.end()) return std::unexpected(cannot("a node inside a thing that is not a node"));
        if (!node_name_allowed(e->name)) return std::unexpected(cannot("a node with a name Godot does not allow"));
        path = child_path(parent->second, e->name);
      } else if (!node_name_allowed(e->name)) {
        // The root's name is in no path, yet it is written into its tag and has to be allowed as
        // well.
        return std::unexpected(cannot("a node with a name Godot does not allow"));
      }
      naming_.paths[e->id] = std::move(path);
      nodes_.push_back(e);
    }
    return {};
  }

  SceneResult<void> write_head() {
    std::string text = doc_.is_scene ? "[gd_scene" : "[gd_resource";
    const std::size_t resources = exts_.size() + subs_.size();
    const bool steps = doc_.load_steps && resources > 0;
    // The place load_steps takes among the head's pairs, cut to their number if it lies beyond
    // them. Without load_steps it is one past the last index the loop reaches, so it is never met.
    const std::size_t at = steps ? std::min(*doc_.load_steps, doc_.head.size()) : doc_.head.size() + 1;
    // Runs one step past the last pair so that load_steps can also stand at the end.
    for (std::size_t i = 0; i <= doc_.head.size(); ++i) {
      // The count is the resources plus one: two external and three sub-resources give
      // load_steps=6.
      if (i == at) text += " load_steps=" + std::to_string(resources + 1);
      if (i == doc_.head.size()) break;
      text += ' ' + doc_.head[i].first + '=' + doc_.head[i].second;
    }
    text += ']';
    emit(Spot::head(), "", text, Last::Head);
    return {};
  }

  SceneResult<void> write_attributes(std::string& out, const Entity& e) {
    std::vector<const graph::Props::Pair*> attributes;
    for (const auto& pair : e.props) {
      // Properties with an @ are tag attributes, apart from the meta kinds, which are not written
      // as attributes.
      if (pair.first.starts_with('@') && !godot_meta_kind(std::string_view(pair.first).substr(1))) {
        attributes.push_back(&pair);
      }
    }
    // Stable, so attributes of equal rank keep the order the properties have.
    std::stable_sort(attributes.begin(), attributes.end(), [](const auto* a, const auto* b) {
      return attribute_rank(std::string_view(a->first).substr(1)) < attribute_rank(std::string_view(b->first).substr(1));
    });
    for (const auto* pair : attributes) {
      out += ' ';
      // Leaves out the @ that marks an attribute in the graph: @unique_id is written as unique_id.
      out.append(pair->first, 1);
      out += '=';
      // No holder is passed, so a NodePath record in an attribute is an error.
      TARNEL_TRY(godot_write_value(out, naming_, pair->second, nullptr));
    }
    return {};
  }

  SceneResult<void> write_lines(const Entity& e, const EntityId* holder) {
    std::vector<const graph::Props::Pair*> lines;
    for (const auto& pair : e.props) {
      if (!pair.first.starts_with('@')) lines.push_back(&pair);
    }
    // Lines go back to the order noted for this entity. Names the order does not know all get its
    // size as their place, so they follow the known ones in property order: with the order a, b
    // the lines c, b, a come out as a, b, c.
    if (auto order = doc_.line_orders.find(e.id); order != doc_.line_orders.end()) {
      std::unordered_map<std::string_view, std::size_t> place;
      for (std::size_t i = 0; i < order->second.size(); ++i) place[order->second[i]] = i;
      auto place_of = [&](const auto* pair) {
        auto it = place.find(pair->first);
        return it == place.end() ? order->second.size() : it->second;
      };
      std::stable_sort(lines.begin(), lines.end(), [&](const auto* a, const auto* b) { return place_of(a) < place_of(b); });
    }
    for (const auto* pair : lines) {
      std::string text = pair->first + " = ";
      TARNEL_TRY(godot_write_value(text, naming_, pair->second, holder));
      step_(Spot::line(e.id, pair->first), line_end_, text);
    }
    return {};
  }

  SceneResult<void> write_resources() {
    for (const EntityId& id : exts_) {
      const Entity& e = *g_.get(id);
      for (const auto& [name, value] : e.props) {
        // An external resource is a tag and nothing more; a plain property would be lost without
        // this check.
        if (!name.starts_with('@')) return std::unexpected(cannot("an [ext_resource] with lines under it"));
      }
      std::string text = "[ext_resource type=" + quote(e.class_name);
      TARNEL_TRY(write_attributes(text, e));
      text += " id=" + quote(naming_.ids[id]) + "]";
      emit(Spot::tag(id), lead_after(Last::ExtResource), text, Last::ExtResource);
    }
    // Sub-resources follow the external ones they may refer to, and among themselves stand in the
    // order of use, not in the order of the graph.
    for (const EntityId& id : used_first(g_, subs_)) {
      const Entity& e = *g_.get(id);
      std::string text = "[sub_resource type=" + quote(e.class_name) + " id=" + quote(naming_.ids[id]);
      TARNEL_TRY(write_attributes(text, e));
      text += ']';
      emit(Spot::tag(id), blank_line_, text, Last::SubResource);
      TARNEL_TRY(write_lines(e, nullptr));
    }
    if (resource_) {
      const Entity& e = *g_.get(*resource_);
      std::string text = "[resource";
      TARNEL_TRY(write_attributes(text, e));
      text += ']';
      emit(Spot::tag(e.id), blank_line_, text, Last::Resource);
      TARNEL_TRY(write_lines(e, nullptr));
    }
    return {};
  }

  SceneResult<void> write_nodes() {
    for (const Entity* e : nodes_) {
      // An implied node gets no tag. It still has a path from name_nodes, so its children can name
      // it as their parent.
      if (e->props.find(kImplied)) {
        const bool own = !e->class_name.empty() ||
                         std::any_of(e->props.begin(), e->props.end(), [](const auto& p) { return !p.first.starts_with('@'); });
        // Type and lines have nowhere to go without a tag, so this fails instead of dropping them.
        if (own) return std::unexpected(cannot("a node that no [node] makes, with a type or lines of its own"));
        continue;
      }
      std::string text = "[node name=" + quote(e->name);
      if (!e->class_name.empty()) text += " type=" + quote(e->class_name);
      if (e->parent) text += " parent=" + quote(naming_.paths[*e->parent]);
      TARNEL_TRY(write_attributes(text, *e));
      text += ']';
      emit(Spot::tag(e->id), blank_line_, text, Last::Node);
      // Only nodes pass themselves as holder, because a node path is written relative to the node
      // whose line it is on.
      TARNEL_TRY(write_lines(*e, &e->id));
    }
    return {};
  }

  std::string holder_path(const EntityId& id) {
    auto it = naming_.paths.find(id);
    return quote(it == naming_.paths.end() ? std::string_view() : std::string_view(it->second));
  }

  // The record holds four values in this order: the signal, the target, the method and a map of
  // further attributes. All are checked before use, except the target, which may take two forms.
  SceneResult<void> write_connection(const EntityId& holder, const std::string& name, const PropValue& value) {
    const PropValue::Named* record = value.if_named();
    const bool shaped = record && record->name == kConnectionRecord && record->values.size() == 4 &&
                        record->values[0].if_text() && record->values[2].if_text() && record->values[3].if_map();
    if (!shaped) return std::unexpected(cannot("a connection that is not one"));
    std::string text = "[connection signal=" + quote(*record->values[0].if_text()) + " from=" + holder_path(holder) + " to=";
    // A target held as a reference is written with the node's present path, so it follows a
    // rename. Any other target has to be a Variant and is written as that.
    if (const PropValue::Ref* target = record->values[1].if_ref()) {
      auto path = naming_.paths.find(target->id);
      if (path == naming_.paths.end()) return std::unexpected(cannot("a connection to a thing that is not a node"));
      text += quote(path->second);
    } else {
      TARNEL_TRY(godot_write_value(text, naming_, record->values[1], nullptr));
    }
    text += " method=" + quote(*record->values[2].if_text());
    for (const auto& [key, extra] : *record->values[3].if_map()) {
      text += ' ' + key + '=';
      TARNEL_TRY(godot_write_value(text, naming_, extra, nullptr));
    }
    text += ']';
    emit(Spot::entry(holder, name), lead_after(Last::Connection), text, Last::Connection);
    return {};
  }

  SceneResult<void> write_entries() {
    for (const Entry& entry : entries_in_writing_order(doc_)) {
      const auto& [name, value] = *entry.property;
      // Whatever is not the editable mark is taken for a connection, and write_connection refuses
      // it if its shape is wrong.
      if (name != kEditable) {
        TARNEL_TRY(write_connection(entry.holder, name, value));
      } else {
        emit(Spot::entry(entry.holder, name), lead_after(Last::Editable),
             "[editable path=" + holder_path(entry.holder) + "]", Last::Editable);
      }
    }
    return {};
  }

  // Document, graph and step are borrowed and must outlive the walk, as must the entities in
  // nodes_, which are pointers into the graph.
  const Document& doc_;
  const graph::SceneGraph& g_;
  const Document::Step& step_;
  const std::string line_end_;
  const std::string blank_line_;
  // Its ids are filled by sort_top and its paths by name_nodes; from then on they are only read.
  Naming naming_;
  std::vector<EntityId> exts_, subs_;
  std::optional<EntityId> resource_, first_node_;
  std::vector<const Entity*> nodes_;
  Last last_ = Last::Head;
};

}  // namespace

std::size_t SpotHash::operator()(const Spot& s) const noexcept {
  const std::size_t h = std::hash<EntityId>()(s.id) ^ (std::hash<std::string>()(s.name) * 31);
  return h ^ static_cast<std::size_t>(s.kind);
}

// The id's own text decides the kind, so ids must be made with these prefixes. Anything not
// recognised counts as a node, whether it is named by unique_id or by path.
SpotKind godot_spot_kind(const EntityId& id) {
  const std::string_view t = id.text();
  if (t.starts_with("ext:")) return SpotKind::ExtResource;
  if (t.starts_with("sub:")) return SpotKind::SubResource;
  if (t == kResourceId) return SpotKind::Resource;
  return SpotKind::Node;
}

Document::Document(bool scene) : head{{"format", "3"}}, is_scene(scene), tail("\n") {}

SceneResult<void> Document::each_element(const Step& step) const { return Walk(*this, step).run(); }

SceneResult<std::string> Document::write() const {
  std::string out;
  // The first error leaves the function and the text gathered so far goes with it, so a caller
  // gets a whole file or none.
  TARNEL_TRY(each_element([&](const Spot& spot, std::string_view lead, std::string_view text) {
    godot_write_spot(*this, out, spot, lead, text);
  }));
  out += tail;
  return out;
}

void godot_write_spot(const Document& doc, std::string& out, const Spot& spot, std::string_view lead,
                      std::string_view text) {
  auto it = doc.spellings.find(spot);
  const Spelling* kept = it == doc.spellings.end() ? nullptr : &it->second;
  // White space and text are chosen separately, so an edited value still keeps the blank lines
  // that stood before it.
  out += kept && kept->lead ? std::string_view(*kept->lead) : lead;
  // The kept spelling holds only while the writer makes the same text as when it was noted. If the
  // file had x=1 where the writer makes x = 1, the file's form is used; once the value is 2, the
  // text no longer matches and x = 2 is written.
  out += kept && kept->value && kept->value->made == text ? std::string_view(kept->value->kept) : text;
}

void godot_note_spelling(const AsWritten& as_written, std::size_t& found, Spellings& spellings, const Spot& spot,
                         std::string_view lead, std::string_view text) {
  auto it = as_written.find(spot);
  if (it == as_written.end()) return;
  // Counted before the comparison, so spots spelled just as the writer would spell them are
  // included.
  ++found;
  const auto [file_lead, file_text] = it->second;
  // Only differences are stored; a spot without an entry is written as made.
  if (file_lead == lead && file_text == text) return;
  Spelling spelling;
  if (file_lead != lead) spelling.lead = std::string(file_lead);
  // Both forms are copied into strings: the file's for writing back, the made one for telling
  // later whether the value has changed.
  if (file_text != text) spelling.value = Spelling::Value{std::string(file_text), std::string(text)};
  spellings[spot] = std::move(spelling);
}

}  // namespace tarnel::scene::godot
