/*
 * Reads indented lines into a tree of nodes by recursive descent over one shared LineCursor. Maps
 * and lists call each other for nested blocks, and read_value picks the quoted, flow or plain
 * reader for a scalar by its first character. Each reader takes just the lines that belong to it
 * and leaves the cursor on the first one that does not, so its caller can judge that line by its
 * indentation. The first failure ends the whole read. Messages use `next` for a line already taken
 * and `next + 1` for one only peeked at.
 */
#include "scene/unity/yaml.h"

#include <algorithm>

#include "platform/try.h"

namespace tarnel::scene::unity {

namespace {

std::string at_line(std::size_t line) { return "line " + std::to_string(line); }

SceneError unreadable_at(std::string_view before, std::size_t line, std::string_view after) {
  return SceneError::unreadable(std::string(before) + std::to_string(line) + std::string(after));
}

SceneError not_yet_at(std::string_view before, std::size_t line, std::string_view after) {
  return SceneError::not_yet(std::string(before) + std::to_string(line) + std::string(after));
}

SceneError unusual_yaml(std::size_t line) { return not_yet_at("line ", line, " uses a part of YAML that Unity does not write"); }

SceneError too_deep() { return SceneError::over_limit("values inside each other"); }

// Whether the line may continue a plain or flow value held at `indent`.
bool continues(const LineCursor& c, std::size_t indent) {
  // A line that starts at column 0 never passes the strict comparison below, so a document end
  // cannot be swallowed as part of a value.
  if (c.at_end()) return false;
  const Line& l = c.peek();
  return !l.raw.empty() && l.indent > indent && !l.content.empty();
}

// Where a quoted value closes on this text, scanning from `from`; npos when
// the line ends first.
std::size_t closing_quote(std::string_view text, std::size_t from, char quote) {
  for (std::size_t i = from; i < text.size(); ++i) {
    // A backslash hides the character after it, so \" does not close. Single quotes have no such
    // escape and double the quote instead: in 'it''s' the pair at 3 and 4 is skipped and 6 is
    // returned.
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
      } else {
        return i;
      }
    }
  }
  return std::string_view::npos;
}

// Expects the line holding `text` to be taken already and `text` to begin with its quote. Further
// lines are accepted at whatever indentation, even when empty, because only the closing quote or a
// document end stops the value.
SceneResult<std::string> read_quoted(LineCursor& c, std::string_view text) {
  const std::size_t first = c.next;
  const char quote = text[0];
  std::string out(text);
  std::string_view scanned = text;
  std::size_t from = 1;
  while (true) {
    const std::size_t close = closing_quote(scanned, from, quote);
    if (close != std::string_view::npos) {
      // Even a single space after the closing quote is refused, since it would otherwise be lost
      // on writing.
      if (close + 1 != scanned.size()) return std::unexpected(unreadable_at("line ", c.next, " goes on after the end of a quoted value"));
      return out;
    }
    if (c.at_end() || is_document_end(c.peek())) {
      return std::unexpected(unreadable_at("the quoted value at line ", first, " does not end"));
    }
    scanned = c.lines[c.next++].raw;
    out += '\n';
    out += scanned;
    // Only the first line has an opening quote to step over.
    from = 0;
  }
}

// Scans for the closing bracket, with `quote` carried from line to line so that brackets inside
// quoted text do not count. For {fileID: 0} the closer is found at 10, the last character, and the
// text is returned whole.
SceneResult<std::string> read_flow(LineCursor& c, std::string_view text, std::size_t indent) {
  const std::size_t first = c.next;
  const char closer = text[0] == '[' ? ']' : '}';
  const char other = closer == ']' ? '}' : ']';
  std::string out(text);
  std::string_view scanned = text;
  std::size_t i = 1;
  char quote = 0;
  while (true) {
    for (; i < scanned.size(); ++i) {
      const char b = scanned[i];
      if (quote == '"') {
        if (b == '\\') {
          ++i;
        } else if (b == '"') {
          quote = 0;
        }
      } else if (quote == '\'') {
        // A doubled quote needs no case of its own here: the first closes, the second opens again,
        // and no bracket can stand between them.
        if (b == '\'') quote = 0;
      } else if (b == '"' || b == '\'') {
        quote = b;
      } else if (b == '[' || b == '{') {
        return std::unexpected(not_yet_at("line ", c.next, " has a list or a map on one line inside another"));
      } else if (b == closer) {
        if (i + 1 != scanned.size()) return std::unexpected(unreadable_at("line ", c.next, " goes on after the end of a value"));
        return out;
      } else if (b == other) {
        return std::unexpected(unreadable_at("line ", c.next, " closes what was not opened"));
      }
    }
    // Unlike in read_quoted, a further line must be deeper than the holder, even while a quote is
    // open.
    if (!continues(c, indent)) return std::unexpected(unreadable_at("the value at line ", first, " does not end"));
    scanned = c.lines[c.next++].raw;
    out += '\n';
    out += scanned;
    i = 0;
  }
}

SceneResult<std::string> read_plain(LineCursor& c, std::string_view text, std::size_t indent) {
  const std::size_t first = c.next;
  TARNEL_TRY(check_plain(text, true, first));
  std::string out(text);
  while (continues(c, indent)) {
    // The text is empty after "name: " with its trailing space; deeper lines under that are
    // refused rather than joined to nothing.
    if (text.empty()) return std::unexpected(unreadable_at("line ", first, " has a value after it and under it"));
    // The check sees the line without its indentation, but the raw line is what gets stored, so
    // the writer can reproduce the spaces.
    TARNEL_TRY(check_plain(c.peek().content, false, c.next + 1));
    out += '\n';
    out += c.lines[c.next++].raw;
  }
  return out;
}

// Keeps a value from passing as a name: "{fileID: 0}" would otherwise split at its colon into a
// name "{fileID".
bool plain_name_allowed(std::string_view name) {
  static constexpr std::string_view kNotFirst = "\"'{}[],&*!|>%@`#?";
  return !name.empty() && kNotFirst.find(name[0]) == std::string_view::npos && !name.starts_with("- ") &&
         name.back() != ' ' && name.find('\t') == std::string_view::npos && name.find(" #") == std::string_view::npos;
}

}  // namespace

// Compares written forms, so 1 and 1.0 differ, and so do two maps with the same members in another
// order.
bool operator==(const Node& a, const Node& b) { return a.value_ == b.value_; }

Line Line::of(std::string_view raw) {
  // A line of spaces alone finds no other character; the minimum then makes the content empty and
  // the indentation the full length.
  const std::size_t indent = std::min(raw.find_first_not_of(' '), raw.size());
  return Line{raw.substr(indent), raw, indent};
}

// Looks at the raw line, so dashes that are indented do not end a document.
bool is_document_end(const Line& line) { return line.raw.size() >= 3 && line.raw.starts_with("---"); }

// The space matters: "-5" is a value, not a list entry.
bool is_dash_line(const Line& line) { return line.content == "-" || line.content.starts_with("- "); }

// Takes one member per round. For an item "- a: 1" at indentation 0, read_list passes "a: 1" as
// `first` with `indent` 2, and the map's next member is expected at two spaces.
SceneResult<Node::Map> read_unity_yaml(LineCursor& c, std::size_t indent, std::optional<std::string_view> first,
                                       std::size_t depth) {
  if (depth > kMaxYamlDepth) return std::unexpected(too_deep());
  Node::Map members;
  while (true) {
    std::string_view text;
    if (first) {
      text = *first;
      first.reset();
    } else {
      if (c.at_end()) break;
      const Line& l = c.peek();
      // These lines belong to a caller and stay untaken. A blank line is kept out of the shallower
      // test, so it reaches the error below instead of quietly ending the map.
      if (is_document_end(l) || (l.indent < indent && !l.content.empty()) || (l.indent == indent && is_dash_line(l))) {
        break;
      }
      if (l.content.empty()) return std::unexpected(unreadable_at("line ", c.next + 1, " is empty"));
      if (l.indent > indent) return std::unexpected(unreadable_at("line ", c.next + 1, " is further in than what it belongs to"));
      text = c.lines[c.next++].content;
    }
    auto split = split_member(text);
    if (!split) return std::unexpected(unreadable_at("line ", c.next, " is not a name and a value"));
    const auto [name, value] = *split;
    // Names are compared as written, so a quoted and an unquoted spelling count as two names.
    if (std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.name == name; })) {
      return std::unexpected(SceneError::unreadable(at_line(c.next) + " names " + std::string(name) + " a second time"));
    }
    Node node;
    // "name: " has a value, the empty Scalar, while "name:" has none and may own a block below.
    // Keeping them apart preserves the trailing space on writing.
    if (value) {
      auto scalar = TARNEL_TRY(read_value(c, *value, indent));
      node = Node::scalar(std::move(scalar));
    } else if (!c.at_end() && !is_document_end(c.peek()) && !c.peek().content.empty()) {
      const Line& l = c.peek();
      if (l.indent == indent + 2) {
        if (is_dash_line(l)) return std::unexpected(not_yet_at("the list at line ", c.next + 1, " is further in than its name"));
        auto map = TARNEL_TRY(read_unity_yaml(c, indent + 2, std::nullopt, depth + 1));
        node = Node::map(std::move(map));
      } else if (l.indent > indent) {
        return std::unexpected(not_yet_at("line ", c.next + 1, " is not two spaces further in than the line above"));
      } else if (l.indent == indent && is_dash_line(l)) {
        // The peeked dash guarantees at least one item, so this List is never empty. If no branch
        // matches, the node stays Empty.
        auto list = TARNEL_TRY(read_list(c, indent, std::nullopt, depth + 1));
        node = Node::list(std::move(list));
      }
    }
    members.push_back(Member{std::string(name), std::move(node)});
  }
  return members;
}

SceneResult<Node::List> read_list(LineCursor& c, std::size_t indent, std::optional<std::string_view> first,
                                  std::size_t depth) {
  if (depth > kMaxYamlDepth) return std::unexpected(too_deep());
  Node::List items;
  while (true) {
    std::string_view content;
    if (first) {
      content = *first;
      first.reset();
    } else {
      if (c.at_end()) break;
      const Line& l = c.peek();
      // A dash at another depth belongs to another list, so the indentation must match exactly.
      if (is_document_end(l) || l.indent != indent || !is_dash_line(l)) break;
      content = c.lines[c.next++].content;
    }
    if (content == "-") return std::unexpected(not_yet_at("the list entry at line ", c.next, " is empty"));
    const std::string_view rest = content.substr(2);
    if (rest.starts_with("- ")) {
      // In "- - a" the inner dash stands two columns in, so the inner list's later entries are
      // looked for at `indent + 2`.
      auto list = TARNEL_TRY(read_list(c, indent + 2, rest, depth + 1));
      items.push_back(Node::list(std::move(list)));
    } else if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'' || rest[0] == '{' || rest[0] == '[')) {
      auto scalar = TARNEL_TRY(read_value(c, rest, indent));
      // Only tests for a name; read_unity_yaml splits the same text again. "- a: 1" becomes a map
      // and "- abc" a scalar.
      items.push_back(Node::scalar(std::move(scalar)));
    } else if (split_member(rest)) {
      auto map = TARNEL_TRY(read_unity_yaml(c, indent + 2, rest, depth + 1));
      items.push_back(Node::map(std::move(map)));
    } else {
      auto scalar = TARNEL_TRY(read_value(c, rest, indent));
      items.push_back(Node::scalar(std::move(scalar)));
    }
  }
  return items;
}

SceneResult<std::string> read_value(LineCursor& c, std::string_view text, std::size_t indent) {
  if (!text.empty() && (text[0] == '"' || text[0] == '\'')) return read_quoted(c, text);
  if (!text.empty() && (text[0] == '[' || text[0] == '{')) return read_flow(c, text, indent);
  return read_plain(c, text, indent);
}

// Refuses text that a plain scalar cannot hold unambiguously. `line` serves the messages only.
SceneResult<void> check_plain(std::string_view text, bool first_line, std::size_t line) {
  // Leading marks have a meaning only where a value starts, so continuation lines skip this test.
  // "-" alone is refused, "-5" passes.
  if (first_line && !text.empty()) {
    static constexpr std::string_view kNotFirst = "&*!|>%@`#,]}";
    if (kNotFirst.find(text[0]) != std::string_view::npos || text == "-" || text == "?" || text.starts_with("- ") ||
        text.starts_with("? ")) {
      return std::unexpected(unusual_yaml(line));
    }
  }
  if (text.find(" #") != std::string_view::npos) return std::unexpected(unusual_yaml(line));
  // A colon counts only before a space or at the end, so 12:30 is a valid value.
  if (text.find(": ") != std::string_view::npos || text.ends_with(':')) {
    return std::unexpected(unreadable_at("line ", line, " has a name inside a value"));
  }
  return {};
}

std::optional<std::pair<std::string_view, std::optional<std::string_view>>> split_member(std::string_view text) {
  // Quoted names come first so that a colon inside them does not split: "a: b": c gives the name
  // "a: b", quotes kept, and the value c.
  if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
    const std::size_t close = closing_quote(text, 1, text[0]);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest == ":") return std::pair(name, std::nullopt);
    if (rest.starts_with(": ")) return std::pair(name, std::optional(rest.substr(2)));
    return std::nullopt;
  }
  std::string_view name;
  std::optional<std::string_view> value;
  // The first ": " wins: "a: b: c" gives the value "b: c", which check_plain then refuses.
  if (const std::size_t at = text.find(": "); at != std::string_view::npos) {
    name = text.substr(0, at);
    value = text.substr(at + 2);
  } else if (text.ends_with(':')) {
    name = text.substr(0, text.size() - 1);
  } else {
    return std::nullopt;
  }
  if (!plain_name_allowed(name)) return std::nullopt;
  return std::pair(name, value);
}

}  // namespace tarnel::scene::unity
