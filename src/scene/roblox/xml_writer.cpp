// A Document of the XML form written back to text. What did not change is
// written with the spelling it was read with; what changed in the canonical
// spelling: tab indentation, one line per tag, double-quoted attributes and
// the five XML escapes.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cas/blake3.h"
#include "names/names.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "scene/roblox/document.h"
#include "scene/roblox/xml_text.h"
#include "text/text.h"

namespace tarnel::scene::roblox {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

// Shared by entities that have no XML note. It has static lifetime because spelling_of hands out a
// reference to it.
const XmlNote kNoSpelling;

// Hashes the id's text with a counter, so the same id and the same used set give the same referent
// on every run. The counter moves on only when a candidate is taken. The caller must add the
// result to used.
std::string new_referent(const EntityId& id, const std::unordered_set<std::string>& used) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  Bytes seed(id.text().begin(), id.text().end());
  const std::size_t base = seed.size();
  for (std::uint32_t counter = 0;; ++counter) {
    // Cuts off the previous counter, so each attempt hashes the id followed by exactly four
    // counter bytes in a fixed byte order.
    seed.resize(base);
    platform::le::append32(seed, counter);
    const cas::blake3::Digest digest = cas::blake3::hash(seed);
    std::string candidate = "RBX";
    // Sixteen digest bytes become 32 hex digits, high half first: 0x3A gives "3A". With the prefix
    // a referent has 35 characters.
    for (std::size_t i = 0; i < 16; ++i) {
      candidate.push_back(kUpper[digest[i] >> 4]);
      candidate.push_back(kUpper[digest[i] & 0xf]);
    }
    if (!used.contains(candidate)) return candidate;
  }
}

// One property of the list an Item is written with; no value stands for the
// entity's name.
struct Listed {
  // A view into the entity's property name or a literal, so the list must not outlive the entity.
  std::string_view name;
  const PropValue* value = nullptr;
};

// Builds the whole text in out_ in one run: referents are chosen first, then come the file's
// opening, the item trees, the elements after them and the tail. An instance is good for one
// write(), since out_ and referents_ are not reset. The Document is held by reference and must
// outlive the writer.
class XmlWriter {
 public:
  explicit XmlWriter(const Document& doc) : doc_(doc) {}

  SceneResult<Bytes> write() {
    const std::vector<const Entity*> order = doc_.graph.in_order();
    // Must run before any item is written, because a property may refer to an item that comes
    // later in the file.
    choose_referents(order);
    // A rough guess at the size that saves reallocations; the output does not depend on it.
    out_.reserve(256 * order.size() + doc_.file.first_line.size());
    out_ += doc_.file.first_line;
    for (const KeptElement& e : doc_.file.before_items) out_.append(e.lead).append(e.text);
    for (const EntityId& id : doc_.graph.top) {
      TARNEL_TRY(write_tree(id));
    }
    write_after_items();
    // A kept value is used even when it is empty; the line feed is for a document that has none.
    out_ += doc_.file.before_close ? *doc_.file.before_close : "\n";
    out_ += doc_.file.tail;
    return Bytes(out_.begin(), out_.end());
  }

 private:
  // The first pass collects the entities that properties point at and the referents spelled out in
  // Ref values kept as text. Those spellings are reserved, so that such a text does not come to
  // point at an item by accident. The second pass gives out referents in document order.
  void choose_referents(const std::vector<const Entity*>& order) {
    std::unordered_set<EntityId> referenced;
    std::unordered_set<std::string> used;
    for (const Entity* e : order) {
      for (const auto& [name, value] : e->props) {
        value.each_ref([&](const EntityId& id) { referenced.insert(id); });
        const auto* named = value.named_name() == "Ref" ? value.if_named() : nullptr;
        if (named && !named->values.empty() && named->values[0].if_text()) {
          // The kept text is raw XML, while note referents are compared in plain form, so it is
          // trimmed and decoded first.
          auto decoded = xml::decode_entities(xml::trim(*named->values[0].if_text()));
          used.insert(decoded ? std::move(*decoded) : std::string());
        }
      }
    }
    for (const Entity* e : order) {
      const Note* note = roblox_note_of(doc_, e->id);
      std::optional<std::string> referent;
      // The read referent is kept if it is still free. When two entities both carry "RBX1", the
      // first in order keeps it and the second gets a new one.
      if (note && note->referent && !used.contains(*note->referent)) {
        referent = *note->referent;
      } else if (note && note->xml && !note->referent && !referenced.contains(e->id)) {
        // Read without a referent and not pointed at, so it is written without one again. An
        // entity that a property refers to does not come here, because make_element needs its
        // referent.
        continue;
      } else {
        referent = new_referent(e->id, used);
      }
      used.insert(*referent);
      referents_.emplace(e->id, std::move(*referent));
    }
  }

  // Null means that the item is written without a referent or is not part of the scene's order.
  const std::string* referent_of(const EntityId& id) const {
    auto it = referents_.find(id);
    return it == referents_.end() ? nullptr : &it->second;
  }

  // Depth first with its own stack: a merged scene may nest deeper than any
  // file that was read.
  SceneResult<void> write_tree(const EntityId& root) {
    struct Step {
      const Entity* entity;
      std::size_t level;
      bool closing;
    };
    // Top items stand one tab deep, inside the root element.
    std::vector<Step> stack{{doc_.graph.get(root), 1, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      if (!step.entity) continue;
      const XmlNote& note = spelling_of(*step.entity);
      if (step.closing) {
        write_lead(note.end_lead, step.level);
        out_ += note.end_tag ? *note.end_tag : "</Item>";
        continue;
      }
      auto open = TARNEL_TRY(write_open(*step.entity, note, step.level));
      if (!open) continue;  // written whole as a self-closing tag
      // The closing step goes below the children on the stack, so it is popped after all of them.
      // The children are pushed last to first: for A with B and C the stack holds A's end, C, B,
      // and B's whole subtree is written before C.
      stack.push_back({step.entity, step.level, true});
      const auto& kids = doc_.graph.children(step.entity->id);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        stack.push_back({doc_.graph.get(*it), step.level + 1, false});
      }
    }
    return {};
  }

  const XmlNote& spelling_of(const Entity& e) const {
    const Note* note = roblox_note_of(doc_, e.id);
    return note && note->xml ? *note->xml : kNoSpelling;
  }

  // A missing lead means standard indentation, the same convention as lead_note. The level is the
  // present one, so an entity that moved deeper is indented for its new place. A kept lead is
  // written as it was, even if empty.
  void write_lead(const std::optional<std::string>& kept, std::size_t level) {
    if (kept) {
      out_ += *kept;
    } else {
      xml::put_indent(out_, level);
    }
  }

  // Puts the entity's name among its properties as "Name", then applies the order the file was
  // read with.
  std::vector<Listed> property_list(const Entity& e, const XmlNote& note) const {
    std::vector<Listed> list;
    list.reserve(e.props.size() + 1);
    const Note* kept = roblox_note_of(doc_, e.id);
    // An item read without a name stays without one as long as its name still equals its class.
    // Once renamed, it gets a "Name" entry.
    const bool nameless = kept && kept->unnamed && e.name == e.class_name;
    // A stored property called "Name" also counts, so the entry is not listed twice.
    bool name_inserted = nameless || e.props.find("Name");
    for (const auto& [name, value] : e.props) {
      // Inserts before the first property that sorts after "Name": Anchored, Size becomes
      // Anchored, Name, Size. If there is none, the entry goes at the end, below.
      if (!name_inserted && std::string_view("Name") < std::string_view(name)) {
        list.push_back({"Name", nullptr});
        name_inserted = true;
      }
      list.push_back({name, &value});
    }
    if (!name_inserted) list.push_back({"Name", nullptr});
    if (note.order) {
      std::unordered_map<std::string_view, std::size_t> place;
      // try_emplace keeps the first position when a name occurs twice in the order.
      for (std::size_t i = 0; i < note.order->size(); ++i) place.try_emplace((*note.order)[i], i);
      auto rank = [&](const Listed& l) {
        auto it = place.find(l.name);
        return it == place.end() ? note.order->size() : it->second;
      };
      // Names missing from the kept order all rank last, and the stable sort leaves them as they
      // were. With the order Size, Name, the list Anchored, Name, Size becomes Size, Name,
      // Anchored.
      std::stable_sort(list.begin(), list.end(), [&](const Listed& a, const Listed& b) { return rank(a) < rank(b); });
    }
    return list;
  }

  // False when the Item was written whole as a self-closing tag.
  SceneResult<bool> write_open(const Entity& e, const XmlNote& note, std::size_t level) {
    write_lead(note.lead, level);
    const std::string* referent = referent_of(e.id);
    const std::string canonical =
        xml::item_tag(e.class_name, referent ? std::optional<std::string_view>(*referent) : std::nullopt);
    // The kept spelling is used only if today's class and referent still give the canonical tag it
    // was stored with. A new class or referent therefore falls back to the canonical text.
    const bool usable = note.tag && note.tag->canonical == canonical;
    const std::vector<Listed> list = property_list(e, note);
    // Staying self-closed takes all three: an unchanged tag, no properties and no children. An
    // entity whose name must be written has a list of at least one, so it is opened instead.
    if (note.self_closing) {
      if (usable && list.empty() && doc_.graph.children(e.id).empty()) {
        out_ += note.tag->written;
        return false;
      }
      // The kept tag closes itself; a tag that must hold something is canonical.
      out_ += canonical;
    } else {
      out_ += usable ? note.tag->written : canonical;
    }
    TARNEL_TRY(write_properties(e, note, list, level));
    return true;
  }

  SceneResult<void> write_properties(const Entity& e, const XmlNote& note, const std::vector<Listed>& list,
                                     std::size_t level) {
    const bool read = note.props_state != PropsState::None;
    // With nothing to list and no Properties element read, none is written. One that was read is
    // written even if it is empty now.
    if (list.empty() && !read) return {};
    write_lead(read ? note.props_lead : std::nullopt, level + 1);
    if (!read || !note.props_tag) {
      out_ += "<Properties>";
    } else if (note.props_state == PropsState::WithBody) {
      // A tag read with a body is reusable whatever the list holds, since an end tag follows
      // below.
      out_ += *note.props_tag;
    } else if (list.empty()) {
      // The kept tag stands for the whole element here, so returning at once avoids a second end
      // tag. With properties to hold, it is replaced by the canonical start tag.
      out_ += *note.props_tag;
      return {};
    } else {
      out_ += "<Properties>";
    }
    for (const Listed& l : list) {
      // Overwrites scratch_, so each element must be appended to out_ before the next one is made.
      auto made = make_element(e, l);
      if (!made) return made;
      auto kept = note.prop_notes.find(std::string(l.name));
      const PropNote* pn = kept == note.prop_notes.end() ? nullptr : &kept->second;
      write_lead(pn ? pn->lead : std::nullopt, level + 2);
      // The raw spelling is used only while the property still produces the canonical text kept
      // with it. After a change the new text is written, though the kept lead before it stays.
      out_ += pn && pn->raw && pn->canonical == scratch_ ? *pn->raw : scratch_;
    }
    write_lead(read ? note.props_end_lead : std::nullopt, level + 1);
    out_ += "</Properties>";
    return {};
  }

  // Into scratch_, so that it can be compared with the kept canonical text.
  SceneResult<void> make_element(const Entity& e, const Listed& l) {
    std::string_view type;
    std::optional<std::string_view> attrs;
    std::string value;
    // Each branch sets an element type and a value that is already XML text. Plain text is escaped
    // on the way in, and nothing is escaped after this point.
    if (!l.value) {
      type = "string";
      xml::escape(value, e.name);
    } else if (l.value->tag() == PropValue::Tag::Empty) {
      type = "Ref";
      value = "null";
    } else if (const auto* ref = l.value->if_ref()) {
      const std::string* target = referent_of(ref->id);
      // choose_referents gives a referent to every referenced entity in the order, so this fails
      // for a target that is not in the scene.
      if (!doc_.graph.contains(ref->id) || !target) {
        return std::unexpected(SceneError::not_yet("a property that points at a thing the scene does not have"));
      }
      type = "Ref";
      xml::escape(value, *target);
    } else if (const auto* named = l.value->if_named(); named && names::is_tag(named->name) &&
                                                      (named->values.size() == 1 || named->values.size() == 2) &&
                                                      std::all_of(named->values.begin(), named->values.end(),
                                                                  [](const PropValue& v) { return v.if_text(); })) {
      type = named->name;
      // Copied without escaping because it is already raw XML; escaping would turn "&amp;" into
      // "&amp;amp;".
      value = *named->values[0].if_text();
      // The second text is the complete attribute text and replaces the name attribute made below.
      // Without it, a "float" value 0.5 for Transparency becomes <float
      // name="Transparency">0.5</float>.
      if (named->values.size() == 2) attrs = *named->values[1].if_text();
    } else {
      return std::unexpected(
          SceneError::not_yet("a Roblox file written as XML cannot hold what " + std::string(l.name) + " is"));
    }
    scratch_.clear();
    scratch_.append("<").append(type).push_back(' ');
    if (attrs) {
      scratch_.append(*attrs);
    } else {
      scratch_ += "name=\"";
      xml::escape(scratch_, l.name);
      scratch_.push_back('"');
    }
    scratch_.append(">").append(value).append("</").append(type).push_back('>');
    return {};
  }

  void write_after_items() {
    const auto& after = doc_.file.after_items;
    // Returns the shared strings to the place they were read from: with three elements and an
    // index of 1, they go between the first and the second. Without a read section, split is the
    // full size and they come last. The clamp keeps both loops in range.
    const std::size_t split = doc_.xml_shared ? std::min(doc_.xml_shared->after_index, after.size()) : after.size();
    for (std::size_t i = 0; i < split; ++i) out_.append(after[i].lead).append(after[i].text);
    write_shared_strings();
    for (std::size_t i = split; i < after.size(); ++i) out_.append(after[i].lead).append(after[i].text);
  }

  void write_shared_strings() {
    // The first count entries are taken to be in the kept text already, so only later ones are
    // made here: with a count of 2 and five entries, the last three are added. This holds only
    // while new entries are appended and the leading ones keep their places.
    const std::size_t kept = doc_.xml_shared ? std::min(doc_.xml_shared->count, doc_.shared.size()) : 0;
    std::string added;
    for (std::size_t i = kept; i < doc_.shared.size(); ++i) {
      const SharedEntry& entry = doc_.shared[i];
      added += "\n\t\t<SharedString md5=\"";
      xml::escape(added, text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(entry.key.data()), entry.key.size())));
      added += "\">";
      added += text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(entry.value.data()), entry.value.size()));
      added += "</SharedString>";
    }
    if (!doc_.xml_shared) {
      // A document that had no section gets one only when there is something to put in it.
      if (!added.empty()) out_.append("\n\t<SharedStrings>").append(added).append("\n\t</SharedStrings>");
      return;
    }
    const XmlShared& shared = *doc_.xml_shared;
    out_ += shared.lead;
    if (shared.has_body) {
      const std::size_t at = std::min(shared.body_end, shared.text.size());
      // Splices the new entries in at the end of the body, leaving the read text on both sides
      // unchanged.
      out_.append(shared.text, 0, at).append(added).append(shared.text, at);
    } else if (added.empty()) {
      out_ += shared.text;
    } else {
      // A section without a body has no place to insert into, so the canonical section replaces
      // its text; the lead written above is kept.
      out_.append("<SharedStrings>").append(added).append("\n\t</SharedStrings>");
    }
  }

  const Document& doc_;
  // Filled by choose_referents and only read after that, so pointers from referent_of stay valid
  // during writing.
  std::unordered_map<EntityId, std::string> referents_;
  std::string out_;
  // Holds the element last built by make_element.
  std::string scratch_;
};

}  // namespace

// A fresh writer for each call, as its buffers start empty and are used once.
SceneResult<Bytes> Document::write_xml() const { return XmlWriter(*this).write(); }

}  // namespace tarnel::scene::roblox
