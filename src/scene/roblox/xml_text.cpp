/*
 * Walks XML text by moving a Cursor forward one token at a time, and converts between raw XML text
 * and plain text. next_token does the cutting, and skip_element calls it repeatedly to find where
 * an element ends. The attribute slice of an Open token goes to find_attribute, whose value is
 * still raw and needs decode_entities before it is compared with plain text. escape goes the other
 * way, for text placed in attributes or element content. The functions share no state besides the
 * Cursor, and the views they return last no longer than the text they were cut from.
 */
#include "scene/roblox/xml_text.h"

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::scene::roblox::xml {

namespace {

constexpr const char* kEndsInTag = "a Roblox file that ends in the middle of a tag";
constexpr std::string_view kSpace = " \t\n\r\f\v";
constexpr std::string_view kNameEnd = "\t\n\f\r ";

SceneError unreadable(std::string detail) { return SceneError::unreadable(std::move(detail)); }

std::string_view trim_left(std::string_view s) {
  const std::size_t at = s.find_first_not_of(kSpace);
  return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

// Through the first ">" outside a quoted stretch; npos when there is none.
std::size_t tag_end(std::string_view text, std::size_t from) {
  // A quote jumps i to its partner and the loop steps past it, so in <a b="x>y"> the ">" between x
  // and y is passed over and the last one is found. A quote without a partner yields npos, as a
  // missing ">" does.
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') return i;
    if (c == '"' || c == '\'') {
      i = text.find(c, i + 1);
      if (i == std::string_view::npos) return i;
    }
  }
  return std::string_view::npos;
}

SceneResult<Token> closed_by(Cursor& cursor, std::size_t opener, std::string_view closer) {
  // The search starts after the opener so that the two cannot share characters: in "<!-->" the
  // dashes belong to the opener, and the comment is still open. On failure the cursor stays where
  // it was.
  const std::size_t at = cursor.text.find(closer, cursor.pos + opener);
  if (at == std::string_view::npos) return std::unexpected(unreadable(kEndsInTag));
  Token t{Token::Kind::Other, {}, {}, false, cursor.pos, at + closer.size()};
  cursor.pos = t.end;
  return t;
}

// A character reference's number: one leading "+" allowed, at most 32 bits.
std::optional<char32_t> reference_code(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // The limit is tested after each digit, so value is at most 0xFFFFFFFF before the next
  // multiplication and 64 bits cannot overflow, however long the digits are.
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  // Surrogates and numbers above 0x10FFFF are not characters, so they have no valid UTF-8 form to
  // append.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Takes what stands between "&" and ";" and appends to out only on success. The "x" must be lower
// case: "#x41" gives "A", while "#X41" falls to the decimal branch and is refused at the "X".
bool decode_one(std::string_view letters, std::string& out) {
  if (letters == "quot") return out.push_back('"'), true;
  if (letters == "apos") return out.push_back('\''), true;
  if (letters == "lt") return out.push_back('<'), true;
  if (letters == "gt") return out.push_back('>'), true;
  if (letters == "amp") return out.push_back('&'), true;
  std::optional<char32_t> code;
  if (letters.starts_with("#x")) {
    code = reference_code(letters.substr(2), 16);
  } else if (letters.starts_with('#')) {
    code = reference_code(letters.substr(1), 10);
  }
  if (!code) return false;
  text::append_utf8(out, *code);
  return true;
}

}  // namespace

std::string_view trim(std::string_view text) {
  text = trim_left(text);
  const std::size_t last = text.find_last_not_of(kSpace);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// A successful call moves the cursor to the token's end, so consecutive tokens cover the text
// without gaps. At the end of the text the cursor stays put, and further calls give End again.
SceneResult<Token> next_token(Cursor& cursor) {
  const std::string_view text = cursor.text;
  const std::size_t start = cursor.pos;
  if (start >= text.size()) return Token{Token::Kind::End, {}, {}, false, text.size(), text.size()};
  if (text[start] != '<') {
    std::size_t next = text.find('<', start);
    if (next == std::string_view::npos) next = text.size();
    cursor.pos = next;
    return Token{Token::Kind::Other, {}, {}, false, start, next};
  }
  const std::string_view rest = text.substr(start);
  // Comments and CDATA must be tested before the bare "<!", which is a prefix of both and would
  // refuse them as a DOCTYPE.
  if (rest.starts_with("<!--")) return closed_by(cursor, 4, "-->");
  if (rest.starts_with("<![CDATA[")) return closed_by(cursor, 9, "]]>");
  if (rest.starts_with("<?")) return closed_by(cursor, 2, "?>");
  if (rest.starts_with("<!")) return std::unexpected(SceneError::not_yet("a Roblox file with a DOCTYPE"));
  const std::size_t gt = tag_end(text, start + 1);
  if (gt == std::string_view::npos) return std::unexpected(unreadable(kEndsInTag));
  cursor.pos = gt + 1;
  std::string_view inside = text.substr(start + 1, gt - start - 1);
  Token t{Token::Kind::Open, {}, {}, false, start, gt + 1};
  if (inside.starts_with('/')) {
    t.kind = Token::Kind::Close;
    // Trimming lets "</Item >" match "Item". An end tag with an empty name passes here, and the
    // caller's comparison has to reject it.
    t.name = trim(inside.substr(1));
    return t;
  }
  // The slash comes off before the name is cut, or "<Item/>" would be named "Item/".
  if (inside.ends_with('/')) {
    t.self_closing = true;
    inside.remove_suffix(1);
  }
  // For <Item class="Part"> the name ends at index 4, leaving "Item" and the attributes with their
  // leading space. With no white space the whole of inside is the name and attrs is empty. White
  // space straight after "<" gives an empty name, refused below.
  const std::size_t name_end = std::min(inside.find_first_of(kNameEnd), inside.size());
  t.name = inside.substr(0, name_end);
  t.attrs = inside.substr(name_end);
  if (t.name.empty()) return std::unexpected(unreadable("a tag with no name"));
  return t;
}

SceneResult<std::size_t> skip_element(Cursor& cursor, std::string_view name) {
  // Starts at 1 for the element the caller has already opened. Nested end tags are counted but
  // their names are not compared; the name is checked at depth 1. Tags written inside comments or
  // CDATA do not count, since each such section arrives as one Other token.
  std::size_t depth = 1;
  for (;;) {
    auto t = TARNEL_TRY(next_token(cursor));
    switch (t.kind) {
      case Token::Kind::Open:
        if (!t.self_closing) ++depth;
        break;
      case Token::Kind::Close:
        if (depth == 1) {
          if (t.name != name) {
            return std::unexpected(
                unreadable("<" + std::string(name) + "> closed as </" + std::string(t.name) + ">"));
          }
          // Returning the start of the end tag lets the caller slice the element's content, while
          // the cursor already stands behind the tag.
          return t.begin;
        }
        --depth;
        break;
      case Token::Kind::Other:
        break;
      case Token::Kind::End:
        return std::unexpected(unreadable(kEndsInTag));
    }
  }
}

SceneResult<Attribute> find_attribute(std::string_view attrs, std::string_view key) {
  Attribute out;
  std::string_view s = trim_left(attrs);
  while (!s.empty()) {
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) return std::unexpected(unreadable("an attribute with no value"));
    std::string_view name = s.substr(0, eq);
    name = name.substr(0, name.find_last_not_of(kSpace) + 1);
    const std::string_view rest = trim_left(s.substr(eq + 1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
      return std::unexpected(unreadable("an attribute whose value is not in quotes"));
    }
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return std::unexpected(unreadable("an attribute whose value does not end"));
    ++out.count;
    // The first of two equal names wins. The loop goes on after a match, because count covers the
    // whole text and a malformed later attribute must still be reported.
    if (!out.value && name == key) out.value = rest.substr(1, close - 1);
    s = trim_left(rest.substr(close + 1));
  }
  return out;
}

SceneResult<std::string> decode_entities(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // Decoded letters go straight to out and the search resumes after the ";", so "&amp;lt;" becomes
  // "&lt;" and is not decoded a second time.
  for (; amp != std::string_view::npos; amp = text.find('&', from)) {
    out.append(text.substr(from, amp - from));
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::unexpected(unreadable("an & that begins nothing"));
    const std::string_view letters = text.substr(amp + 1, semi - amp - 1);
    if (!decode_one(letters, out)) {
      return std::unexpected(unreadable("&" + std::string(letters) + "; which is not a letter XML knows"));
    }
    from = semi + 1;
  }
  out.append(text.substr(from));
  return out;
}

std::optional<std::string> plain_text(std::string_view value) {
  if (value.find('<') == std::string_view::npos) {
    auto decoded = decode_entities(value);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  if (value.size() < kOpen.size() + kClose.size() || !value.starts_with(kOpen) || !value.ends_with(kClose)) {
    return std::nullopt;
  }
  const std::string_view content = value.substr(kOpen.size(), value.size() - kOpen.size() - kClose.size());
  // A closer inside the content means the section ended earlier, as in two sections side by side,
  // so the value is not one CDATA section. Content that passes is returned undecoded, because "&"
  // has no special meaning in CDATA.
  if (content.find(kClose) != std::string_view::npos) return std::nullopt;
  return std::string(content);
}

// Works byte by byte, which suits UTF-8 because the bytes of longer characters are never equal to
// these ASCII ones. Text that is already escaped gets escaped again: "&lt;" becomes "&amp;lt;".
void escape(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
}

// The writer compares this text byte for byte with a kept canonical tag, so a change to spacing or
// attribute order here decides whether read spellings are reused.
std::string item_tag(std::string_view class_name, std::optional<std::string_view> referent) {
  std::string out = "<Item class=\"";
  escape(out, class_name);
  out.push_back('"');
  if (referent) {
    out += " referent=\"";
    escape(out, *referent);
    out.push_back('"');
  }
  out.push_back('>');
  return out;
}

void put_indent(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(level, '\t');
}

std::optional<std::string> lead_note(std::string_view text, std::size_t level) {
  // Must agree with put_indent, which writes the standard form when no note was kept. At level 2
  // the standard is a line feed and two tabs, three characters. The size test comes first and also
  // keeps front() away from an empty text, which is returned as a note of its own.
  if (text.size() == level + 1 && text.front() == '\n' && text.find_first_not_of('\t', 1) == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace tarnel::scene::roblox::xml
