/*
 * Turns quoted strings into plain text and back, and wraps text as a graph value. Reading is
 * strict: an unknown escape or a missing quote gives nothing. Writing escapes five characters, all
 * of which unescape undoes, so unquoting a quoted text gives that text again.
 */
#include "scene/godot/text.h"

#include <algorithm>

namespace tarnel::scene::godot {

std::optional<std::string> unescape(std::string_view inside) {
  if (inside.find('\\') == std::string_view::npos) return std::string(inside);
  std::string out;
  out.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '\\') {
      out += inside[i];
      continue;
    }
    // Steps onto the escaped character; a backslash that ends the text has none, so the whole
    // string is refused.
    if (++i == inside.size()) return std::nullopt;
    switch (inside[i]) {
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  return unescape(text.substr(1, text.size() - 2));
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> plain_or_unquoted(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // The empty test is needed because all_of holds for an empty range. Bare 42 passes as it stands,
  // while -1 goes to unquote and gives nothing.
  const bool digits = !value->empty() && std::all_of(value->begin(), value->end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (digits) return std::string(*value);
  return unquote(*value);
}

graph::PropValue literal(std::string text) {
  return graph::PropValue::named(std::string(kVariant), {graph::PropValue::text(std::move(text))});
}

}  // namespace tarnel::scene::godot
