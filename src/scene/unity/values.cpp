/*
 * Reads the text of Unity values and turns parsed nodes into graph properties. collect_props walks
 * an object's members, flattens nested maps into dotted paths and hands the rest to node_value,
 * which uses parse_link to tell links from plain text. Links resolve through the caller's fileID
 * index; one that leads nowhere in the document stays text, while one in an unexpected spelling is
 * an error that travels up through every caller. Prefab modifications are keyed by what they
 * change instead of by position.
 */
#include "scene/unity/values.h"

#include <algorithm>
#include <unordered_set>

#include "platform/try.h"
#include "scene/graph/replace_all.h"
#include "scene/unity/document.h"
#include "text/text.h"

namespace tarnel::scene::unity {

namespace {

using graph::PropValue;

std::string_view trim_quotes(std::string_view name) {
  while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
  return name;
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Bytes of the form 10xxxxxx continue a character, so they go with its first byte and the cut
    // does not split it.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Reads E9 as 14 * 16 + 9 = 233 and skips one leading plus sign. Surrogates have no UTF-8 form and
// give nullopt. There is no overflow check: the caller passes at most four characters.
std::optional<char32_t> hex_code_point(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  char32_t value = 0;
  for (char d : digits) {
    int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(v);
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return value;
}

// Any escaped character other than n, t and u stands for itself, which covers the quote and the
// backslash, and a lone backslash at the end is dropped. Unreadable digits after u become U+FFFD.
std::string double_quoted_text(std::string_view inside) {
  std::string out;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '\\') {
      out += inside[i];
      continue;
    }
    if (++i == inside.size()) break;
    switch (inside[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const std::string_view digits = first_characters(inside.substr(i + 1), 4);
        text::append_utf8(out, hex_code_point(digits).value_or(U'\uFFFD'));
        i += digits.size();
        break;
      }
      default: out += inside[i];
    }
  }
  return out;
}

}  // namespace

SceneError link_error(std::string_view text) {
  return SceneError::not_yet("a link to an object written as Unity does not write one: " +
                             std::string(first_characters(text, 60)));
}

// Returns 0 for a member that is not foldable, so the mask test in collect_props never skips it.
std::uint8_t folded_bit(std::string_view name) {
  for (const auto& [member_name, bit] : kFoldedMembers) {
    if (name == member_name) return bit;
  }
  return 0;
}

const Node* member(const Node::Map& members, std::string_view name) {
  for (const Member& m : members) {
    if (m.name == name) return &m.node;
  }
  return nullptr;
}

// Splits at every comma and then at the first colon of each piece, with no regard for quotes or
// nesting: {fileID: 10, guid: ab} gives (fileID, 10) and (guid, ab). A piece without a colon, as
// after a trailing comma, spoils the whole text. The views borrow from text.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> flow_pairs(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  std::vector<std::pair<std::string_view, std::string_view>> out;
  if (text::trim(inside).empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = inside.find(',', start);
    const std::string_view piece = inside.substr(start, comma == std::string_view::npos ? inside.npos : comma - start);
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    out.emplace_back(text::trim(piece.substr(0, colon)), text::trim(piece.substr(colon + 1)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Text that is no link, and a link with a guid, give a default Link. {fileID: 0} is Null and
// {fileID: 12} is Local.
SceneResult<Link> parse_link(std::string_view text) {
  if (text.empty() || text[0] != '{' || text.find("fileID") == std::string_view::npos) return Link{};
  auto pairs = flow_pairs(text);
  if (!pairs) return std::unexpected(link_error(text));
  auto named = [&](std::string_view want) {
    return std::any_of(pairs->begin(), pairs->end(), [&](const auto& p) { return trim_quotes(p.first) == want; });
  };
  if (!named("fileID") || named("guid")) return Link{};
  if (pairs->size() == 1) {
    // The number is written out again and compared with the text, because a reference keeps only
    // the fileID and any other spelling would be lost. So {fileID: 012} is an error, although it
    // may parse as a number.
    if (auto id = parse_file_id((*pairs)[0].second); id && text == "{fileID: " + file_id_text(*id) + "}") {
      return *id == 0 ? Link{Link::Kind::Null, 0} : Link{Link::Kind::Local, *id};
    }
  }
  return std::unexpected(link_error(text));
}

// An empty result covers a missing node, plain text, a null link and a fileID not in the index
// alike; only a malformed link is an error.
SceneResult<std::optional<std::size_t>> link_target(const Node* node, const FileIdIndex& index) {
  const std::string* text = node ? node->if_scalar() : nullptr;
  if (!text) return std::nullopt;
  auto link = TARNEL_TRY(parse_link(*text));
  if (link.kind != Link::Kind::Local) return std::nullopt;
  auto it = index.find(link.file_id);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// All or nothing: one item that does not resolve empties the whole result, so callers never see a
// shortened list.
SceneResult<std::optional<std::vector<std::size_t>>> link_list(const Node* node, const FileIdIndex& index) {
  if (!node) return std::nullopt;
  if (const std::string* text = node->if_scalar()) {
    if (*text == "[]") return std::vector<std::size_t>{};
    return std::nullopt;
  }
  const Node::List* items = node->if_list();
  if (!items) return std::nullopt;
  std::vector<std::size_t> out;
  for (const Node& item : *items) {
    auto target = TARNEL_TRY(link_target(&item, index));
    if (!target) return std::nullopt;
    out.push_back(*target);
  }
  return out;
}

SceneResult<PropValue> node_value(const Node& node, const FileIdIndex& index) {
  switch (node.kind()) {
    case Node::Kind::Empty: return PropValue::empty();
    case Node::Kind::Scalar: {
      const std::string& text = *node.if_scalar();
      auto link = TARNEL_TRY(parse_link(text));
      if (link.kind == Link::Kind::Local && index.contains(link.file_id)) {
        // The id is spelled by file_id_text, as the outline spells its entity ids, so the
        // reference matches its entity.
        return PropValue::ref(graph::EntityId(file_id_text(link.file_id)));
      }
      return PropValue::text(text);
    }
    case Node::Kind::Map: {
      PropValue::Map pairs;
      for (const Member& m : *node.if_map()) {
        auto value = node_value(m.node, index);
        if (!value) return value;
        pairs.emplace_back(m.name, std::move(*value));
      }
      return PropValue::map(std::move(pairs));
    }
    case Node::Kind::List: {
      PropValue::List items;
      for (const Node& item : *node.if_list()) {
        auto value = node_value(item, index);
        if (!value) return value;
        items.push_back(std::move(*value));
      }
      return PropValue::list(std::move(items));
    }
  }
  return PropValue::empty();
}

// Member b of map a lands at a.b. Modifications with unique keys become one property each, such as
// m_Modification.m_Modifications[100,ab,m_Name], plus a marker at the path itself; if the keys
// fail, the list is stored as one value.
SceneResult<void> collect_props(std::string_view prefix, const Node::Map& members, std::uint8_t folded,
                                const FileIdIndex& index, graph::Props& props) {
  for (const Member& m : members) {
    if (folded & folded_bit(m.name)) continue;
    const std::string path = std::string(prefix) + escape_key(m.name);
    const bool modifications = m.name == "m_Modifications";
    if (const Node::List* items = m.node.if_list(); items && modifications) {
      if (auto keys = modification_keys(*items)) {
        for (std::size_t i = 0; i < items->size(); ++i) {
          auto value = TARNEL_TRY(node_value((*items)[i], index));
          props.set(path + "[" + (*keys)[i] + "]", std::move(value));
        }
        props.set(path, keyed_entries_marker());
        continue;
      }
    }
    if (const std::string* text = m.node.if_scalar(); text && modifications && *text == "[]") {
      // An empty list gets the same marker as a filled one, so adding the first entry does not
      // change the property at the path itself.
      props.set(path, keyed_entries_marker());
    } else if (const Node::Map* map = m.node.if_map()) {
      // Folding applies to an object's own members only, so nested maps get 0 and keep a member
      // that happens to share a folded name.
      TARNEL_TRY(collect_props(path + ".", *map, 0, index, props));
    } else {
      auto value = TARNEL_TRY(node_value(m.node, index));
      props.set(path, std::move(value));
    }
  }
  return {};
}

// A key is fileID, guid and property path joined by commas; without a guid it reads 100,,m_Name.
// One entry that lacks a part, or a key that occurs twice, rejects the whole list, since two
// entries under one path would overwrite each other.
std::optional<std::vector<std::string>> modification_keys(const Node::List& items) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const Node& item : items) {
    const Node::Map* fields = item.if_map();
    const Node* target = fields ? member(*fields, "target") : nullptr;
    const Node* path = fields ? member(*fields, "propertyPath") : nullptr;
    if (!target || !path || !target->if_scalar() || !path->if_scalar()) return std::nullopt;
    auto pairs = flow_pairs(*target->if_scalar());
    if (!pairs || pairs->empty()) return std::nullopt;
    std::optional<std::string_view> file_id;
    std::string_view guid;
    for (const auto& [name, value] : *pairs) {
      if (name == "fileID" && !file_id) file_id = value;
      if (name == "guid" && guid.empty()) guid = value;
    }
    if (!file_id) return std::nullopt;
    std::string key = std::string(*file_id) + "," + std::string(guid) + "," + *path->if_scalar();
    if (!seen.insert(key).second) return std::nullopt;
    keys.push_back(std::move(key));
  }
  return keys;
}

// Lines are trimmed and joined by a space before the quotes are looked at, because quoted text may
// span lines: 'it''s on two lines gives it's.
std::string scalar_text(std::string_view written) {
  std::string joined;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = written.find('\n', start);
    if (start) joined += ' ';
    joined += text::trim(written.substr(start, lf == std::string_view::npos ? written.npos : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (joined.size() >= 2 && joined.front() == '"' && joined.back() == '"') {
    return double_quoted_text(std::string_view(joined).substr(1, joined.size() - 2));
  }
  if (joined.size() >= 2 && joined.front() == '\'' && joined.back() == '\'') {
    return graph::replace_all(std::string_view(joined).substr(1, joined.size() - 2), "''", "'");
  }
  return joined;
}

// The percent sign goes first, or it would escape the signs the later steps add: a.b% becomes
// a%2Eb%25. Escaping keeps a dot or bracket in a name apart from those that build a path.
std::string escape_key(std::string_view name) {
  if (name.find_first_of("%.[") == std::string_view::npos) return std::string(name);
  return graph::replace_all(graph::replace_all(graph::replace_all(name, "%", "%25"), ".", "%2E"), "[", "%5B");
}

// Undoes the steps in reverse. With %25 decoded first, %252E would end as a dot instead of the
// literal %2E.
std::string unescape_key(std::string_view segment) {
  return graph::replace_all(graph::replace_all(graph::replace_all(segment, "%5B", "["), "%2E", "."), "%25", "%");
}

// node_value never makes a named value, so the marker cannot be mistaken for something read from a
// file.
PropValue keyed_entries_marker() { return PropValue::named(std::string(kEntriesByKey), {}); }

bool is_keyed_entries_marker(const PropValue& value) {
  const PropValue::Named* named = value.if_named();
  return named && named->name == kEntriesByKey && named->values.empty();
}

}  // namespace tarnel::scene::unity
