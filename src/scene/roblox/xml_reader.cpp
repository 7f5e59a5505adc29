// The XML form of a Roblox place or model, read into a Document. Not a
// general XML parser: it understands the shape Roblox files have (a roblox
// root, nested Items, one Properties element per Item with one element per
// property, an optional SharedStrings element) and keeps every property as
// text. Every spelling the writer would not reproduce by itself is kept in
// the notes and file parts, so that an unchanged file writes back as it was.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/try.h"
#include "scene/roblox/knit.h"
#include "scene/roblox/xml_text.h"
#include "text/text.h"

namespace tarnel::scene::roblox {

namespace {

using graph::EntityId;
using graph::PropValue;
using xml::Token;

// Walks the tokens once with a stack of open Items, turns the collected properties into values
// only when every referent is known, and last hands the things with their top and child lists to
// knit, which gives back the graph and the notes. An Item goes by one index, its order of opening,
// in all of the reader's tables. A mark follows the cursor through the text, and what lies between
// it and the next tag acted on becomes that tag's lead, so skipped text is not lost. The first
// error ends the reading, and no partial Document comes back.
constexpr std::int64_t kMemoryBudget = std::int64_t{1} << 30;
constexpr std::size_t kMaxThings = 1'000'000;
constexpr const char* kOverBudget = "a scene that would take more than a gigabyte of memory to hold";
constexpr const char* kWrittenTwice = "an Item with one property written twice";

// One named property element as read.
struct PropSrc {
  // The name is decoded and owned; the views are raw slices of the input, entities still in place,
  // and hold only while the caller's bytes do.
  std::string name;
  std::string_view type;
  std::optional<std::string_view> attrs;  // only with two or more attributes
  std::string_view value;
  std::string_view element;
  // Everything since the end of the property before it, including comments and elements without a
  // name.
  std::string_view lead;
};

// What is gathered for one Item beside its Loose thing. The level is 1 at the top; the Properties
// tag stands one level deeper and each property two, so a top Item's properties have level 3.
struct ItemSrc {
  std::size_t level = 1;
  XmlNote note;
  std::vector<PropSrc> props;
};

// Takes 32 hex digits of either case with at least one that is not 0; anything else leaves the
// thing without a unique id.
bool is_unique_id(std::string_view hex) {
  return hex.size() == 32 && std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
         hex.find_first_not_of('0') != std::string_view::npos;
}

// The cast to unsigned char matters: tolower is undefined for a negative char, which any byte
// above 127 may be.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class XmlReader {
 public:
  // The reader views the text without copying it, so the text must outlive the reader.
  explicit XmlReader(std::string_view text) : cursor_{text, 0}, doc_(Document::make(Form::Xml)) {}

  // The order is fixed. A Ref may name an Item further down, so properties wait for the whole
  // body; they also add to the Item notes, so the notes are moved into the things only afterwards.
  // The members are moved from, so a reader serves one call.
  SceneResult<Document> read() {
    TARNEL_TRY(read_root());
    TARNEL_TRY(read_body());
    TARNEL_TRY(read_properties());
    for (std::size_t i = 0; i < things_.size(); ++i) {
      things_[i].note.xml = std::make_shared<const XmlNote>(std::move(items_[i].note));
    }
    auto knitted = TARNEL_TRY(knit(std::move(things_), top_, children_));
    doc_.graph = std::move(knitted.graph);
    doc_.notes = std::move(knitted.notes);
    return std::move(doc_);
  }

 private:
  std::string_view text() const { return cursor_.text; }
  // The mark is where the last text accounted for ends. A method that consumes a tag must move it
  // past that tag, or the tag's text would turn up again in the next lead.
  std::string_view from_mark(std::size_t to) const { return text().substr(mark_, to - mark_); }

  // Passes over Other tokens without moving the mark, which leaves their text in the next lead.
  // Errors and the End token go back to the caller.
  SceneResult<Token> next_acted_on() {
    for (;;) {
      auto t = xml::next_token(cursor_);
      if (!t || t->kind != Token::Kind::Other) return t;
    }
  }

  // Compares before it subtracts, so the budget never goes below zero. Callers charge before they
  // store: an Item whose tag has 60 bytes costs 2 * 60 + 512 = 632.
  SceneResult<void> charge(std::size_t cost) {
    if (static_cast<std::int64_t>(cost) > budget_) return std::unexpected(SceneError::over_limit(kOverBudget));
    budget_ -= static_cast<std::int64_t>(cost);
    return {};
  }

  SceneResult<void> read_root() {
    auto t = TARNEL_TRY(next_acted_on());
    if (t.kind != Token::Kind::Open || t.name != "roblox" || t.self_closing) {
      return std::unexpected(SceneError::unreadable("a file that is not a Roblox file"));
    }
    // Holds all from the first byte through the root tag, so anything written ahead of the root is
    // kept too.
    doc_.file.first_line = std::string(text().substr(0, t.end));
    mark_ = t.end;
    return {};
  }

  SceneResult<void> read_body() {
    for (;;) {
      auto t = TARNEL_TRY(next_acted_on());
      SceneResult<void> step;
      switch (t.kind) {
        case Token::Kind::Open:
          if (t.name == "Item") {
            // Properties count only inside an Item and SharedStrings only outside one; in the
            // other place either is passed over like an unknown element.
            step = open_item(t);
          } else if (t.name == "Properties" && !open_.empty()) {
            step = read_properties_element(t);
          } else if (t.name == "SharedStrings" && open_.empty()) {
            step = read_shared_strings(t);
          } else {
            step = skip_other(t);
          }
          break;
        case Token::Kind::Close:
          if (t.name == "Item") {
            step = close_item(t);
          } else if (t.name == "roblox" && open_.empty()) {
            // With an Item still open, the closing root tag falls to the error below. A lead of
            // one newline is the usual case and is not stored; the tail runs to the last byte of
            // the file.
            if (std::string_view lead = from_mark(t.begin); lead != "\n") doc_.file.before_close = std::string(lead);
            doc_.file.tail = std::string(text().substr(t.begin));
            return {};
          } else {
            return std::unexpected(SceneError::unreadable("a </" + std::string(t.name) + "> that closes nothing"));
          }
          break;
        case Token::Kind::End:
          return std::unexpected(SceneError::unreadable("a Roblox file that ends before </roblox>"));
        case Token::Kind::Other:
          break;
      }
      if (!step) return step;
    }
  }

  SceneResult<void> open_item(const Token& t) {
    if (things_.size() >= kMaxThings) return std::unexpected(SceneError::over_limit("more than 1,000,000 things"));
    if (open_.size() >= kMaxDepth) {
      return std::unexpected(SceneError::over_limit("things inside one another more than 1024 deep"));
    }
    const std::string_view tag = text().substr(t.begin, t.end - t.begin);
    TARNEL_TRY(charge(2 * tag.size() + 512));
    auto class_attr = TARNEL_TRY(xml::find_attribute(t.attrs, "class"));
    if (!class_attr.value) return std::unexpected(SceneError::unreadable("an Item with no class"));
    auto class_name = TARNEL_TRY(xml::decode_entities(*class_attr.value));
    auto referent_attr = TARNEL_TRY(xml::find_attribute(t.attrs, "referent"));
    std::optional<std::string> referent;
    if (referent_attr.value) {
      auto decoded = TARNEL_TRY(xml::decode_entities(*referent_attr.value));
      // The index stored is the one this Item takes when it is pushed below. Referents are
      // compared decoded, so two spellings of one referent still collide.
      if (!referents_.try_emplace(decoded, things_.size()).second) {
        return std::unexpected(SceneError::unreadable("two Items with one referent"));
      }
      referent = std::move(decoded);
    }
    const std::size_t at = things_.size();
    ItemSrc item;
    item.level = open_.size() + 1;
    item.note.lead = xml::lead_note(from_mark(t.begin), item.level);
    // Built before the class name and referent are moved into the thing. The written tag is kept,
    // together with this form, only where the two differ.
    std::string canonical = xml::item_tag(class_name, referent);
    if (tag != canonical) item.note.tag = KeptTag{std::string(tag), std::move(canonical)};
    item.note.self_closing = t.self_closing;
    Loose thing;
    thing.class_name = std::move(class_name);
    thing.note.referent = std::move(referent);
    // These three vectors grow together, so one index fits them all. For an Item holding two
    // others, the indices are 0, 1 and 2, top_ is {0} and children_[0] is {1, 2}.
    things_.push_back(std::move(thing));
    items_.push_back(std::move(item));
    children_.emplace_back();
    (open_.empty() ? top_ : children_[open_.back()]).push_back(at);
    // A self-closing Item has no end tag to wait for; pushed here, it would swallow its siblings
    // as children.
    if (!t.self_closing) open_.push_back(at);
    mark_ = t.end;
    return {};
  }

  SceneResult<void> close_item(const Token& t) {
    if (open_.empty()) return std::unexpected(SceneError::unreadable("an </Item> that closes nothing"));
    // The reference points into items_, so popping the stack leaves it valid.
    ItemSrc& item = items_[open_.back()];
    open_.pop_back();
    item.note.end_lead = xml::lead_note(from_mark(t.begin), item.level);
    const std::string_view tag = text().substr(t.begin, t.end - t.begin);
    if (tag != "</Item>") item.note.end_tag = std::string(tag);
    mark_ = t.end;
    return {};
  }

  // Collects the properties as slices and leaves their values for later. Its own previous_end does
  // the mark's work between properties; the mark itself moves only when the element is done.
  SceneResult<void> read_properties_element(const Token& start) {
    ItemSrc& item = items_[open_.back()];
    XmlNote& note = item.note;
    if (note.props_state != PropsState::None) {
      return std::unexpected(SceneError::not_yet("an Item with two sets of Properties"));
    }
    note.props_lead = xml::lead_note(from_mark(start.begin), item.level + 1);
    const std::string_view tag = text().substr(start.begin, start.end - start.begin);
    if (tag != "<Properties>") note.props_tag = std::string(tag);
    if (start.self_closing) {
      note.props_state = PropsState::SelfClosing;
      mark_ = start.end;
      return {};
    }
    std::size_t previous_end = start.end;
    for (;;) {
      auto t = TARNEL_TRY(xml::next_token(cursor_));
      if (t.kind == Token::Kind::Other) continue;
      if (t.kind == Token::Kind::Close && t.name == "Properties") {
        note.props_end_lead = xml::lead_note(text().substr(previous_end, t.begin - previous_end), item.level + 1);
        note.props_state = PropsState::WithBody;
        mark_ = t.end;
        return {};
      }
      if (t.kind != Token::Kind::Open) return std::unexpected(SceneError::unreadable("Properties that do not end"));
      std::string_view value;
      if (!t.self_closing) {
        // skip_element leaves the cursor behind the end tag and gives the place where that tag
        // begins, so the value stops short of it.
        auto end_tag = TARNEL_TRY(xml::skip_element(cursor_, t.name));
        value = text().substr(t.end, end_tag - t.end);
      }
      auto name = TARNEL_TRY(xml::find_attribute(t.attrs, "name"));
      // previous_end stays where it was, which is what carries the element into that lead.
      if (!name.value) continue;  // not a property: part of the next lead
      const std::string_view element = text().substr(t.begin, cursor_.pos - t.begin);
      TARNEL_TRY(charge(2 * element.size() + 400));
      auto decoded = TARNEL_TRY(xml::decode_entities(*name.value));
      std::optional<std::string_view> attrs;
      if (name.count >= 2) attrs = xml::trim(t.attrs);
      item.props.push_back(PropSrc{std::move(decoded), t.name, attrs, value, element,
                                   text().substr(previous_end, t.begin - previous_end)});
      previous_end = cursor_.pos;
    }
  }

  // Keeps the whole element as written, beside the entries taken out of it. A child that is no
  // SharedString, or has no md5, survives only in that text.
  SceneResult<void> read_shared_strings(const Token& start) {
    if (doc_.xml_shared) return std::unexpected(SceneError::not_yet("a Roblox file with two sets of SharedStrings"));
    XmlShared shared;
    shared.has_body = !start.self_closing;
    shared.lead = std::string(from_mark(start.begin));
    std::size_t last_child_end = start.end;
    std::size_t end = start.end;
    while (!start.self_closing) {
      auto t = TARNEL_TRY(xml::next_token(cursor_));
      if (t.kind == Token::Kind::Other) continue;
      if (t.kind == Token::Kind::Close && t.name == "SharedStrings") {
        end = t.end;
        break;
      }
      if (t.kind != Token::Kind::Open) return std::unexpected(SceneError::unreadable("SharedStrings that do not end"));
      std::string_view inner;
      if (!t.self_closing) {
        auto end_tag = TARNEL_TRY(xml::skip_element(cursor_, t.name));
        inner = text().substr(t.end, end_tag - t.end);
      }
      last_child_end = cursor_.pos;
      if (t.name != "SharedString") continue;
      auto md5 = TARNEL_TRY(xml::find_attribute(t.attrs, "md5"));
      if (!md5.value) continue;
      auto key = TARNEL_TRY(xml::decode_entities(*md5.value));
      // Only the key is decoded and trimmed; the content goes in byte for byte as written.
      const std::string_view trimmed = xml::trim(key);
      doc_.shared.push_back(SharedEntry{Bytes(trimmed.begin(), trimmed.end()), Bytes(inner.begin(), inner.end())});
    }
    // An offset into shared.text, not into the file: just behind the last child, or behind the
    // start tag when there is none, which is 15 for a start tag without attributes.
    shared.body_end = last_child_end - start.begin;
    shared.text = std::string(text().substr(start.begin, end - start.begin));
    // How many kept elements came before this one, which fixes its place among them.
    shared.after_index = doc_.file.after_items.size();
    shared.count = doc_.shared.size();
    doc_.xml_shared = std::move(shared);
    mark_ = end;
    return {};
  }

  // Outside any Item the element is kept with its lead, in before_items until the first Item opens
  // and in after_items from then on.
  SceneResult<void> skip_other(const Token& t) {
    std::size_t end = t.end;
    if (!t.self_closing) {
      TARNEL_TRY(xml::skip_element(cursor_, t.name));
      end = cursor_.pos;
    }
    if (!open_.empty()) return {};  // part of the next lead inside the Item
    KeptElement kept{std::string(from_mark(t.begin)), std::string(text().substr(t.begin, end - t.begin))};
    (top_.empty() ? doc_.file.before_items : doc_.file.after_items).push_back(std::move(kept));
    mark_ = end;
    return {};
  }

  SceneResult<void> read_properties() {
    for (std::size_t i = 0; i < things_.size(); ++i) {
      TARNEL_TRY(read_item_properties(things_[i], items_[i]));
    }
    return {};
  }

  // Gives each property its value and, beside it, the canonical spelling of its element. A note
  // holds the raw text only where the two differ: a self-closing property always differs, since
  // the canonical form has an end tag.
  SceneResult<void> read_item_properties(Loose& thing, ItemSrc& item) {
    std::vector<std::string> order;
    std::size_t names = 0;
    for (PropSrc& src : item.props) {
      std::string canonical = "<";
      canonical.append(src.type).push_back(' ');
      if (src.attrs) {
        canonical.append(*src.attrs);
      } else {
        canonical += "name=\"";
        xml::escape(canonical, src.name);
        canonical.push_back('"');
      }
      canonical.push_back('>');
      std::optional<PropValue> value;
      if (src.type == "Ref" && !src.attrs) {
        auto decoded = TARNEL_TRY(xml::decode_entities(xml::trim(src.value)));
        if (auto target = referents_.find(decoded); target != referents_.end()) {
          // The target is named by its index as text, so a Ref to the third Item opened gets the
          // id 2. This lookup comes before the test for null, so an Item whose referent is null
          // can still be named.
          value = PropValue::ref(EntityId(std::to_string(target->second)));
          xml::escape(canonical, decoded);
        } else if (decoded == "null") {
          value = PropValue::empty();
          canonical += "null";
        } else {
          // A referent no Item has is kept as raw text rather than refused, so it survives without
          // pointing at anything.
          value = PropValue::named("Ref", {PropValue::text(std::string(src.value))});
          canonical.append(src.value);
        }
      } else if (std::optional<std::string> name;
                 src.type == "string" && src.name == "Name" && !src.attrs && !thing.name &&
                 (name = xml::plain_text(src.value))) {
        // The first plain Name becomes the thing's name and leaves value unset, so it is no
        // property. A Name that is not plain text, or has more attributes, is stored like other
        // properties.
        xml::escape(canonical, *name);
        thing.name = std::move(name);
      } else {
        std::vector<PropValue> fields{PropValue::text(std::string(src.value))};
        if (src.attrs) fields.push_back(PropValue::text(std::string(*src.attrs)));
        value = PropValue::named(std::string(src.type), std::move(fields));
        canonical.append(src.value);
      }
      canonical.append("</").append(src.type).push_back('>');
      if (src.type == "UniqueId" && src.name == "UniqueId") {
        // Lowercase makes ids that differ only in case equal. The property itself stays in props
        // as written.
        std::string hex = lowered(xml::trim(src.value));
        if (is_unique_id(hex)) thing.unique = std::move(hex);
      }
      // Names are counted apart because the first may have gone to thing.name, where the search in
      // props below would not find it.
      if (src.name == "Name" && ++names > 1) return std::unexpected(SceneError::not_yet(kWrittenTwice));
      if (value) {
        if (thing.props.find(src.name)) return std::unexpected(SceneError::not_yet(kWrittenTwice));
        thing.props.set(src.name, std::move(*value));
      }
      PropNote note;
      if (src.element != canonical) {
        note.raw = std::string(src.element);
        note.canonical = std::move(canonical);
      }
      note.lead = xml::lead_note(src.lead, item.level + 2);
      if (note.raw || note.lead) item.note.prop_notes.emplace(src.name, std::move(note));
      // The name is moved out last, as the note above still needs it. The order is kept only when
      // it is not sorted: B before A is noted, A before B is not.
      order.push_back(std::move(src.name));
    }
    if (!std::is_sorted(order.begin(), order.end())) item.note.order = std::move(order);
    return {};
  }

  xml::Cursor cursor_;
  Document doc_;
  // The end of the text already accounted for.
  std::size_t mark_ = 0;
  std::int64_t budget_ = kMemoryBudget;
  std::vector<Loose> things_;
  std::vector<ItemSrc> items_;
  std::vector<std::size_t> top_;
  std::vector<std::vector<std::size_t>> children_;
  // Indices of the Items not yet closed, outermost first; its size is the current depth.
  std::vector<std::size_t> open_;
  // Decoded referent to Item index, complete only once the body has been read.
  std::unordered_map<std::string, std::size_t> referents_;
};

}  // namespace

// The whole input is checked as UTF-8 before any token is read. The reader works on the caller's
// bytes in place, while the Document returned holds copies, so the bytes may go once this returns.
SceneResult<Document> parse_xml(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_utf8(text)) {
    return std::unexpected(SceneError::unreadable("a Roblox file that is neither Roblox's bytes nor text"));
  }
  return XmlReader(text).read();
}

}  // namespace tarnel::scene::roblox
