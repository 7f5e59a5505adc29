/*
 * Turns the bytes of a Godot text file into a Document, or into the first error met. The text is
 * checked and split into sections, then a Reader takes the resources, builds nodes as drafts
 * addressed by index, adds the nodes that only paths name, and gives ids once all drafts exist.
 * Drafts and resources then become the entities of the graph. Last, the writer's own walk runs
 * over the finished document, to record where the file's text differs and to refuse a file with a
 * recorded place the walk does not reach.
 */
#include "scene/godot/read.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/try.h"
#include "scene/godot/first_tag.h"
#include "scene/godot/node_path.h"
#include "scene/godot/tag_keys.h"
#include "scene/godot/text.h"
#include "text/text.h"

namespace tarnel::scene::godot {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

// Counts the names in a scene path, so the first node itself is not counted. The message in
// too_deep repeats the number, and the two must change together.
constexpr std::size_t kMaxNodeDepth = 1024;

std::string tag_name(const Section& s) { return std::string(s.name); }

// An absent key gives an empty optional and no error; an error means the key is there but its
// value cannot be unquoted.
SceneResult<std::optional<std::string>> optional_text(const Section& section, std::string_view key) {
  const Found* value = pair_value(section, key);
  if (!value) return std::nullopt;
  auto text = unquote(value->text);
  if (!text) {
    return std::unexpected(SceneError::unreadable("a [" + tag_name(section) + "] whose " + std::string(key) +
                                                  " is not text Tarnel can read"));
  }
  return text;
}

SceneResult<std::string> required_text(const Section& section, std::string_view key) {
  auto text = TARNEL_TRY(optional_text(section, key));
  if (!text) return std::unexpected(SceneError::unreadable("a [" + tag_name(section) + "] with no " + std::string(key)));
  return std::move(*text);
}

SceneError cannot_follow(std::string_view path) {
  return SceneError::not_yet("a path to a node that Tarnel cannot follow (" + std::string(path) + ")");
}

SceneError too_deep() { return SceneError::over_limit("nodes inside one another more than 1024 deep"); }

// "A/B/C" gives "A/B" and "A" gives ".". The parent of "." is again ".", so a loop that climbs
// must stop there by itself.
std::string_view parent_path_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// A node being built.
struct Draft {
  // An index into the reader's drafts, because pointers would not survive the vector growing.
  // Empty for the first node.
  std::optional<std::size_t> parent;
  std::string name;
  std::string class_name;
  std::string path;
  // Set early from a usable unique_id, otherwise by name_nodes; once that stage has succeeded each
  // draft has one.
  std::optional<EntityId> id;
  graph::Props props;
};

// A resource with the section that makes it.
struct Resource {
  Entity entity;
  // Points into the section list that the Reader owns.
  const Section* section;
};

struct Connection {
  std::size_t holder = 0;
  // Empty when the "to" path is of a kind that is not followed; the connection is then identified
  // by the text in `to`.
  std::optional<std::size_t> target;
  std::string signal, method;
  std::string_view to;  // as written, quotes included
  PropValue::Map extras;
  const Section* section = nullptr;
  std::string property;  // named once the node ids are known
};

// Serves a single run: the stages fill the members in turn, and the last step moves their contents
// out. Members hold views of the file's text and pointers into the sections, so the text must stay
// alive until run returns.
class Reader {
 public:
  Reader(Sections sections, std::string_view text, const UniqueIds* usable)
      : sections_(std::move(sections)), text_(text), usable_(usable) {}

  SceneResult<Document> run() {
    auto first = TARNEL_TRY(read_first_tag(sections_, text_));
    Document doc = std::move(first.doc);
    as_written_.emplace(Spot::head(), first.as_written);
    // The stages write through this pointer to a local, so it means nothing after run has
    // returned.
    doc_ = &doc;
    // The order matters. Values in connections look up the resource ids, connections and editables
    // can still add nodes, ids need the full set of nodes, and a connection's property name
    // contains its target's id.
    for (auto stage : {&Reader::read_resources, &Reader::read_nodes, &Reader::read_other_sections,
                       &Reader::name_nodes, &Reader::mark_connections}) {
      TARNEL_TRY((this->*stage)());
    }
    auto graph = graph::SceneGraph::build(make_entities());
    if (!graph) return std::unexpected(SceneError::graph(graph.error()));
    doc.graph = std::move(*graph);
    std::size_t found = 0;
    Spellings spellings;
    // The walk visits the places the writer would make, with the text it would give them. It needs
    // the graph, the entries and the line orders to be complete.
    TARNEL_TRY(doc.each_element([&](const Spot& spot, std::string_view lead, std::string_view text) {
      godot_note_spelling(as_written_, found, spellings, spot, lead, text);
    }));
    // A recorded place that the walk did not reach would vanish when the document is written, so
    // the whole read is refused instead.
    if (found != as_written_.size()) {
      return std::unexpected(SceneError::not_yet("a Godot file with a tag or a line that would not be written back"));
    }
    doc.spellings = std::move(spellings);
    return doc;
  }

 private:
  // Leaves out the first tag. The list is not empty here, because read_first_tag has already
  // refused a file without one.
  std::span<const Section> later_sections() const { return std::span(sections_.list).subspan(1); }

  SceneResult<void> read_resources() {
    std::unordered_set<std::string> ids, names;
    for (const Section& s : later_sections()) {
      if (s.name != "ext_resource") continue;
      const Found* id_value = pair_value(s, "id");
      auto file_id = plain_or_unquoted(id_value ? std::optional(id_value->text) : std::nullopt);
      if (!file_id) return std::unexpected(SceneError::unreadable("an [ext_resource] with no id"));
      auto type = TARNEL_TRY(required_text(s, "type"));
      auto path = TARNEL_TRY(required_text(s, "path"));
      auto uid = TARNEL_TRY(optional_text(s, "uid"));
      // Built from what the resource is, not from its id in the file, so renumbering alone does
      // not change the entity. Type "Script" and path "p.gd" without a uid give "ext:Script|p.gd";
      // a second resource with the same result and file id 2 becomes "ext:#2".
      std::string id = uid ? "ext:" + *uid : "ext:" + type + "|" + path;
      if (ids.contains(id)) id = "ext:#" + *file_id;
      std::string name = "ext_resource:" + path;
      // Two resources can share a path, and the file id then keeps their names apart:
      // "ext_resource:p.gd" and "ext_resource:p.gd#2".
      if (names.contains(name)) name += "#" + *file_id;
      if (ids.contains(id) || names.contains(name) || ext_by_file_id_.contains(*file_id)) {
        return std::unexpected(SceneError::unreadable("two [ext_resource] with one id"));
      }
      ids.insert(id);
      names.insert(name);
      const EntityId entity_id(id);
      ext_by_file_id_.emplace(*file_id, entity_id);
      // The entity id usually does not contain the file's own id, so it is kept here separately.
      doc_->ext_ids.emplace(entity_id, *file_id);
      exts_.push_back(Resource{Entity(entity_id, type, name, std::nullopt), &s});
    }
    for (const Section& s : later_sections()) {
      if (s.name != "sub_resource") continue;
      const Found* id_value = pair_value(s, "id");
      auto file_id = plain_or_unquoted(id_value ? std::optional(id_value->text) : std::nullopt);
      if (!file_id) return std::unexpected(SceneError::unreadable("a [sub_resource] with no id"));
      // The entity id is the file id itself, so a repeated one has no other form to fall back on.
      if (!sub_file_ids_.insert(*file_id).second) {
        return std::unexpected(SceneError::unreadable("two [sub_resource] with one id"));
      }
      auto type = TARNEL_TRY(required_text(s, "type"));
      subs_.push_back(Resource{Entity(EntityId("sub:" + *file_id), type, "sub_resource:" + *file_id, std::nullopt), &s});
    }
    return {};
  }

  // The caller makes sure the path is still free, since emplace would keep the older index. The
  // returned index stays valid as drafts are added; references to drafts do not.
  std::size_t add_draft(Draft draft) {
    const std::size_t index = drafts_.size();
    by_path_.emplace(draft.path, index);
    drafts_.push_back(std::move(draft));
    return index;
  }

  // Takes two passes. All written nodes get their drafts first, so a parent that stands later in
  // the file is found in the second pass and not mistaken for an implied node.
  SceneResult<void> read_nodes() {
    for (const Section& s : later_sections()) {
      if (s.name != "node") continue;
      auto draft = TARNEL_TRY(first_pass(s));
      if (by_path_.contains(draft.path)) {
        return std::unexpected(SceneError::unreadable("two nodes at one place, or two first nodes"));
      }
      node_sections_.emplace_back(add_draft(std::move(draft)), &s);
    }
    if (!node_sections_.empty() && !doc_->is_scene) return std::unexpected(SceneError::unreadable("a node in a resource"));
    for (const auto& [index, section] : node_sections_) {
      if (drafts_[index].path != ".") {
        auto parent = TARNEL_TRY(resolve_node(std::string(parent_path_of(drafts_[index].path))));
        drafts_[index].parent = parent;
      }
      // Comes after the parent is resolved, so implied nodes made on the way stand just before the
      // first node that needs them. With only "A" written, a node "C" with parent "A/B" appends
      // "A/B" and then "A/B/C".
      order_.push_back(index);
    }
    return {};
  }

  SceneResult<Draft> first_pass(const Section& s) {
    Draft draft;
    auto name = TARNEL_TRY(required_text(s, "name"));
    if (!node_name_allowed(name)) return std::unexpected(SceneError::unreadable("a node with a name Godot does not allow"));
    auto parent = TARNEL_TRY(optional_text(s, "parent"));
    // No parent makes this the first node, and parent "." makes the path the bare name. Parent
    // "A/B" with name "C" gives "A/B/C".
    if (!parent) {
      draft.path = ".";
    } else if (*parent == ".") {
      draft.path = name;
    } else if (!node_path_followable(*parent)) {
      return std::unexpected(cannot_follow(*parent));
    } else {
      draft.path = *parent + "/" + name;
    }
    // Names are one more than slashes: "A/B/C" has two slashes and is three deep. Exactly 1024
    // names still pass.
    if (draft.path != "." && std::count(draft.path.begin(), draft.path.end(), '/') + 1 > std::ptrdiff_t{kMaxNodeDepth}) {
      return std::unexpected(too_deep());
    }
    // Such an id does not depend on the node's name or place, so it survives a rename or a move. A
    // unique_id that cannot be used is no error: the node gets an id from its path and the value
    // stays as a property.
    if (const Found* unique = pair_value(s, "unique_id"); unique && usable_unique_id(unique->text)) {
      draft.id = EntityId("n:" + std::string(unique->text));
    }
    auto type = TARNEL_TRY(optional_text(s, "type"));
    draft.class_name = type.value_or("");
    draft.name = std::move(name);
    return draft;
  }

  // Without a set of usable ids, each value made of decimal digits alone counts; with one, it must
  // also be in the set.
  bool usable_unique_id(std::string_view text) const {
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && (!usable_ || usable_->contains(std::string(text)));
  }

  // The node at a scene path, with implied nodes made for the parts of the
  // path that no [node] makes (children of instanced scenes). The path is
  // owned: a caller's text may live in a draft, which making drafts moves.
  SceneResult<std::size_t> resolve_node(const std::string path) {
    if (auto it = by_path_.find(path); it != by_path_.end()) return it->second;
    if (!node_path_followable(path)) return std::unexpected(cannot_follow(path));
    if (std::count(path.begin(), path.end(), '/') >= std::ptrdiff_t{kMaxNodeDepth}) return std::unexpected(too_deep());
    // Climbs to the nearest node that exists, collecting what is missing from the bottom up. For
    // "A/B/C" with only "A" there, the list is "A/B/C", "A/B", and the loop below runs it
    // backwards so that each parent is made before its child.
    std::vector<std::string_view> missing;
    std::string_view current(path);
    while (!by_path_.contains(std::string(current))) {
      // The climb has reached the top without finding a node. This check also ends the loop, since
      // "." has no further parent.
      if (current == ".") return std::unexpected(SceneError::unreadable("a scene with nodes but no first node"));
      missing.push_back(current);
      current = parent_path_of(current);
    }
    std::size_t found = by_path_.at(std::string(current));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      Draft implied;
      implied.parent = found;
      const std::size_t slash = it->rfind('/');
      implied.name = std::string(slash == std::string_view::npos ? *it : it->substr(slash + 1));
      implied.path = std::string(*it);
      // This mark tells the node from one that a [node] section makes.
      implied.props.set(std::string(kImplied), PropValue::of_bool(true));
      found = add_draft(std::move(implied));
      order_.push_back(found);
    }
    return found;
  }

  // Connections come before editables wherever they stand in the file, because both can make
  // implied nodes and settle_implied_nodes numbers those in the same order. Changing it on one
  // side alone would make a merged file read back with its nodes in other places.
  SceneResult<void> read_other_sections() {
    for (const Section& s : later_sections()) {
      if (s.name != "connection") continue;
      TARNEL_TRY(read_connection(s));
      TARNEL_TRY(no_lines(s));
    }
    for (const Section& s : later_sections()) {
      if (s.name != "editable") continue;
      TARNEL_TRY(read_editable(s));
      TARNEL_TRY(no_lines(s));
    }
    // Settles what the first two loops left: finds the one [resource] and refuses section names
    // that are not known.
    for (const Section& s : later_sections()) {
      if (s.name == "connection" || s.name == "editable") continue;
      if (s.name == "resource") {
        if (doc_->is_scene || resource_section_) {
          return std::unexpected(SceneError::unreadable("a [resource] in a scene, or two in a resource"));
        }
        resource_section_ = &s;
      } else if (s.name != "node" && s.name != "ext_resource" && s.name != "sub_resource") {
        return std::unexpected(SceneError::not_yet("a [" + tag_name(s) + "] section"));
      }
      TARNEL_TRY(no_lines(s));
    }
    return {};
  }

  static SceneResult<void> no_lines(const Section& s) {
    const bool bare = s.name == "editable" || s.name == "ext_resource" || s.name == "connection";
    if (bare && !s.lines.empty()) return std::unexpected(SceneError::unreadable("lines under a [" + tag_name(s) + "]"));
    return {};
  }

  SceneResult<void> read_connection(const Section& s) {
    Connection c;
    c.section = &s;
    auto signal = TARNEL_TRY(required_text(s, "signal"));
    auto method = TARNEL_TRY(required_text(s, "method"));
    auto from = TARNEL_TRY(required_text(s, "from"));
    // The holder is resolved before the target, the order in which settle_implied_nodes expects
    // implied nodes to be made.
    auto holder = TARNEL_TRY(resolve_node(from));
    auto to = TARNEL_TRY(required_text(s, "to"));
    // A target path that is not followed is kept as text and does not fail the read, unlike
    // "from", which must lead to a node that can hold the connection.
    if (node_path_followable(to)) {
      auto target = TARNEL_TRY(resolve_node(to));
      c.target = target;
    }
    for (const Pair& p : s.pairs) {
      if (p.key == "signal" || p.key == "from" || p.key == "to" || p.key == "method") continue;
      // No holder path is passed, so node paths in these values stay text. Resolving them here
      // would read node ids that are not given yet.
      c.extras.emplace_back(std::string(p.key), value_to_prop(p.value, nullptr));
    }
    c.holder = holder;
    c.signal = std::move(signal);
    c.method = std::move(method);
    c.to = pair_value(s, "to")->text;
    connections_.push_back(std::move(c));
    return {};
  }

  SceneResult<void> read_editable(const Section& s) {
    auto path = TARNEL_TRY(required_text(s, "path"));
    auto node = TARNEL_TRY(resolve_node(path));
    const bool more = std::any_of(s.pairs.begin(), s.pairs.end(), [](const Pair& p) { return p.key != "path"; });
    // The mark set below is also how a second [editable] for the same node is noticed.
    if (more || drafts_[node].props.find(kEditable)) {
      return std::unexpected(SceneError::not_yet("an [editable] written twice, or with more than a path"));
    }
    drafts_[node].props.set(std::string(kEditable), PropValue::of_bool(true));
    editables_.emplace_back(node, &s);
    return {};
  }

  // Gives an id to each draft without a usable unique_id, made of the nearest identified
  // ancestor's id and the names below it. Must run after the last draft is made.
  SceneResult<void> name_nodes() {
    if (drafts_.empty()) return {};
    std::vector<std::vector<std::size_t>> children(drafts_.size());
    for (std::size_t index : order_) {
      if (drafts_[index].parent) children[*drafts_[index].parent].push_back(index);
    }
    // Two nodes with one unique_id: the first met depth first keeps it.
    std::unordered_set<EntityId> taken;
    // The lookup cannot fail: a first node exists whenever there are drafts, because resolving any
    // other node without one has already ended the read.
    std::vector<std::size_t> stack{by_path_.at(".")};
    while (!stack.empty()) {
      const std::size_t index = stack.back();
      stack.pop_back();
      Draft& d = drafts_[index];
      // The later node loses the shared id and is named by its path in the loop below.
      if (d.id && !taken.insert(*d.id).second) d.id.reset();
      // Pushed last to first, so that the first child is taken from the stack first.
      for (auto it = children[index].rbegin(); it != children[index].rend(); ++it) stack.push_back(*it);
    }
    for (std::size_t index = 0; index < drafts_.size(); ++index) {
      std::vector<std::size_t> chain;
      // Climbs to the first ancestor with an id, then names downwards. Under "n:7", a node "Arm"
      // holding "Hand" gives the chain Hand, Arm and the ids "n:7/Arm" and "n:7/Arm/Hand". Ids
      // given here end later climbs early.
      for (std::optional<std::size_t> at = index; at && !drafts_[*at].id; at = drafts_[*at].parent) {
        // A chain can be no longer than the number of drafts unless it goes round in a circle.
        if (chain.size() >= drafts_.size()) return std::unexpected(SceneError::unreadable("nodes that are inside each other"));
        chain.push_back(*at);
      }
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Draft& d = drafts_[*it];
        d.id = d.parent ? EntityId(drafts_[*d.parent].id->str() + "/" + d.name) : EntityId("root");
      }
    }
    return {};
  }

  SceneResult<void> mark_connections() {
    for (Connection& c : connections_) {
      PropValue target;
      std::string key;
      if (c.target) {
        const EntityId& id = *drafts_[*c.target].id;
        target = PropValue::ref(id);
        key = id.str();
      } else {
        target = literal(std::string(c.to));
        key = "path:" + std::string(c.to);
      }
      // Signal "pressed", method "go" and target "n:7" give the prefix followed by
      // "pressed:go:n:7". Using the target's id and not its path keeps the name when a target with
      // a unique_id is moved or renamed.
      c.property = std::string(kConnectionPrefix) + c.signal + ":" + c.method + ":" + key;
      graph::Props& props = drafts_[c.holder].props;
      // Both would be one property of the holder, and the second would replace the first.
      if (props.find(c.property)) return std::unexpected(SceneError::not_yet("a [connection] written twice"));
      // The order of the four values is relied on elsewhere: settle_implied_nodes checks for four
      // and takes the second as the target.
      props.set(c.property, PropValue::named(std::string(kConnectionRecord),
                                              {PropValue::text(c.signal), std::move(target), PropValue::text(c.method),
                                               PropValue::map(std::move(c.extras))}));
    }
    return {};
  }

  // A value as a "Variant" of pieces: text, and every link that resolves.
  PropValue value_to_prop(const Found& value, const std::string* holder_path) const {
    std::vector<PropValue> pieces;
    std::size_t last = 0;
    for (const Link& link : value.links) {
      auto piece = link_piece(link, holder_path);
      // `last` does not move for a link that leads nowhere, so its characters become part of the
      // next text piece.
      if (!piece) continue;
      // With one link from 4 to 10 in a value of 20 characters, the pieces are the text 0 to 4,
      // the link, and the text 10 to 20. This needs the links in ascending order without overlap.
      if (link.start > last) pieces.push_back(PropValue::text(std::string(value.text.substr(last, link.start - last))));
      pieces.push_back(std::move(*piece));
      last = link.end;
    }
    // An empty value still gets one empty text, so the list of pieces is not empty.
    if (last < value.text.size() || pieces.empty()) pieces.push_back(PropValue::text(std::string(value.text.substr(last))));
    return PropValue::named(std::string(kVariant), std::move(pieces));
  }

  // Nothing means the link does not resolve and the caller keeps it as plain text; it is not an
  // error.
  std::optional<PropValue> link_piece(const Link& link, const std::string* holder_path) const {
    switch (link.kind) {
      case LinkKind::ExtResource:
        if (auto it = ext_by_file_id_.find(link.id); it != ext_by_file_id_.end()) return PropValue::ref(it->second);
        return std::nullopt;
      case LinkKind::SubResource:
        if (sub_file_ids_.contains(link.id)) return PropValue::ref(EntityId("sub:" + link.id));
        return std::nullopt;
      case LinkKind::NodePath: {
        if (!holder_path) return std::nullopt;
        auto path = resolve_node_path(*holder_path, link.id);
        if (!path) return std::nullopt;
        // Looks only among the nodes already there. A node path in a value does not make implied
        // nodes, so one into an instanced scene stays text unless some section has made that node.
        auto it = by_path_.find(*path);
        if (it == by_path_.end()) return std::nullopt;
        // Keeps the text beside the reference, because the text also holds the property part after
        // ":" that the reference cannot express.
        return PropValue::named(std::string(kNodePathRecord),
                                {PropValue::text(link.id), PropValue::ref(*drafts_[it->second].id)});
      }
    }
    return std::nullopt;
  }

  // The excluded keys are those the entity or its place in the graph already expresses. Others
  // stay, such as a node's unique_id, which becomes "@unique_id".
  void attributes_to_props(const Section& s, graph::Props& props, std::initializer_list<std::string_view> excluded) {
    for (const Pair& p : s.pairs) {
      if (std::find(excluded.begin(), excluded.end(), p.key) != excluded.end()) continue;
      props.set("@" + std::string(p.key), value_to_prop(p.value, nullptr));
    }
  }

  // The section's lines as properties, with its places as written.
  void take_section(const Section& s, const EntityId& id, graph::Props& props, const std::string* holder_path) {
    for (const SectionLine& line : s.lines) {
      props.set(std::string(line.name), value_to_prop(line.value, holder_path));
      as_written_.emplace(Spot::line(id, std::string(line.name)), std::pair(line.lead, line.text));
    }
    if (auto order = line_order(s)) doc_->line_orders.emplace(id, std::move(*order));
    as_written_.emplace(Spot::tag(id), std::pair(s.lead, s.text));
  }

  // Runs once, after the stages, because it moves the resources and the drafts' properties out. It
  // also records the written text of each section, which the check in run then compares.
  std::vector<Entity> make_entities() {
    std::vector<Entity> out;
    for (auto* list : {&exts_, &subs_}) {
      for (Resource& r : *list) {
        attributes_to_props(*r.section, r.entity.props, {"type", "id"});
        take_section(*r.section, r.entity.id, r.entity.props, nullptr);
        out.push_back(std::move(r.entity));
      }
    }
    if (resource_section_) {
      Entity res(EntityId(kResourceId), "Resource", "resource", std::nullopt);
      attributes_to_props(*resource_section_, res.props, {});
      take_section(*resource_section_, res.id, res.props, nullptr);
      out.push_back(std::move(res));
    }
    for (const auto& [index, section] : node_sections_) {
      Draft& d = drafts_[index];
      graph::Props props;
      attributes_to_props(*section, props, {"name", "type", "parent"});
      take_section(*section, *d.id, props, &d.path);
      // Added one by one because the draft may already hold marks from earlier stages, which
      // assigning the whole set would wipe out.
      for (auto& [name, value] : props.pairs()) d.props.set(name, std::move(value));
    }
    // Unlike the loop above, this one includes the implied nodes, which have no section. Only
    // properties are moved out of a draft, so its id can still be read for its children.
    for (std::size_t index : order_) {
      Draft& d = drafts_[index];
      Entity e(*d.id, d.class_name, d.name, d.parent ? std::optional(*drafts_[*d.parent].id) : std::nullopt);
      e.props = std::move(d.props);
      out.push_back(std::move(e));
    }
    for (const auto& [index, section] : editables_) add_entry(*drafts_[index].id, std::string(kEditable), *section);
    for (const Connection& c : connections_) add_entry(*drafts_[c.holder].id, c.property, *c.section);
    return out;
  }

  void add_entry(const EntityId& holder, std::string property, const Section& s) {
    // The property is copied into the spot here, before the next line moves it away.
    as_written_.emplace(Spot::entry(holder, property), std::pair(s.lead, s.text));
    doc_->entries.emplace_back(holder, std::move(property));
  }

  Sections sections_;
  std::string_view text_;
  const UniqueIds* usable_;
  Document* doc_ = nullptr;
  // Holds views of the file's text, keyed by place; filled by run and while the entities are made.
  AsWritten as_written_;
  std::vector<Resource> exts_, subs_;
  std::unordered_map<std::string, EntityId> ext_by_file_id_;
  std::unordered_set<std::string> sub_file_ids_;
  const Section* resource_section_ = nullptr;
  std::vector<Draft> drafts_;
  // Written and implied nodes in the order the graph is built from. It differs from the order of
  // drafts_, where an implied node stands behind all written ones although it must come before its
  // first child.
  std::vector<std::size_t> order_;
  std::unordered_map<std::string, std::size_t> by_path_;
  std::vector<std::pair<std::size_t, const Section*>> node_sections_;
  std::vector<Connection> connections_;
  std::vector<std::pair<std::size_t, const Section*>> editables_;
};

}  // namespace

// Compares names byte by byte. Lines "b", "a" give that list, while "a", "b" give nothing, since
// byte order is what an absent entry in line_orders means.
std::optional<std::vector<std::string>> line_order(const Section& section) {
  const auto& lines = section.lines;
  const bool sorted = std::is_sorted(lines.begin(), lines.end(),
                                     [](const SectionLine& a, const SectionLine& b) { return a.name < b.name; });
  if (sorted) return std::nullopt;
  std::vector<std::string> names;
  for (const SectionLine& line : lines) names.emplace_back(line.name);
  return names;
}

namespace {

SceneResult<Document> parse_text(std::span<const std::uint8_t> bytes, const UniqueIds* usable) {
  // A view without a copy; the caller's bytes must last until this returns, after which the
  // Document stands on its own texts.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto refusal = refused_format(text)) return std::unexpected(std::move(*refusal));
  if (!text::is_utf8(text)) return std::unexpected(SceneError::unreadable("a Godot file that is not text"));
  auto sections = TARNEL_TRY(split_sections(text));
  return Reader(std::move(sections), text, usable).run();
}

}  // namespace

SceneResult<Document> parse(std::span<const std::uint8_t> bytes) { return parse_text(bytes, nullptr); }

// Node ids come only from unique_ids in this set, so a merged file can be read back with the same
// ids the merge used.
SceneResult<Document> parse(std::span<const std::uint8_t> bytes, const UniqueIds& usable) {
  return parse_text(bytes, &usable);
}

// For callers that need just the scene: the spellings, entries and other texts needed for writing
// are dropped.
SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes) {
  auto doc = TARNEL_TRY(parse(bytes));
  return std::move(doc).into_graph();
}

}  // namespace tarnel::scene::godot
