/*
 * Turns JSON text into Json values and back. Json::parse runs a recursive descent over the text
 * with one cursor, and the first failure ends it and becomes a message with line and column.
 * Writing walks the value and appends to one string, on one line or indented. Numbers are kept as
 * the text they were written in, and only as_i64 converts them. Objects keep their members in
 * order, so lookups go through them one by one.
 */
#include "json/json.h"

#include <unordered_map>

#include "platform/try.h"
#include "text/text.h"

namespace tarnel {
namespace json {
namespace {

// `pos` is a byte offset into the parsed text, which describe turns into a line and column.
// `message` is not owned; the parser gives it string literals.
struct Failure {
  const char* message;
  std::size_t pos;
};

template <typename T>
using Parsed = std::expected<T, Failure>;

bool is_white(unsigned char c) {
  // Space, tab, line feed and carriage return, as one mask over bytes 0-63.
  constexpr std::uint64_t kMask = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
  // Shifting a 64-bit value by 64 or more is undefined, so larger bytes must be turned away before
  // the shift.
  return c < 64 && ((kMask >> c) & 1) != 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at the start of `rest`, or 0.
// Overlong forms, encoded surrogates and code points above U+10FFFF are not
// well formed, so a string value always holds valid UTF-8.
std::size_t utf8_sequence_length(std::string_view rest) {
  // `rest` must not be empty, since its first byte is read before any length is tested.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  unsigned char lead = byte(0);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // The second byte settles the cases the lead byte leaves open. After 0xE0 anything below 0xA0
    // is overlong, and after 0xED anything above 0x9F is a surrogate: U+D800 would be ED A0 80.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    // U+10000 is F0 90 80 80, so a smaller second byte is overlong; U+10FFFF is F4 8F BF BF, so a
    // larger one goes past the last code point.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Tested before the later bytes are read, so a sequence cut off by the end of the text counts as
  // bad.
  if (rest.size() < len) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return len;
}

// Each parse method starts with the cursor on the first character of its part and, on success,
// leaves it just after the last. White space is skipped by the callers, not by parse_value. After
// a failure the cursor may stand anywhere, so parsing stops there. The parser only views the text,
// which must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Parsed<Json> parse_document() {
    skip_white();
    auto value = parse_value(0);
    if (!value) return value;
    skip_white();
    // Without this test "1 2" would parse as 1 and the rest would be dropped in silence.
    if (pos_ < text_.size()) return fail("Unexpected text after the value");
    return value;
  }

 private:
  std::unexpected<Failure> fail(const char* message) const { return fail_at(message, pos_); }
  static std::unexpected<Failure> fail_at(const char* message, std::size_t pos) {
    return std::unexpected(Failure{message, pos});
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Reads unchecked, so at_end must have been ruled out first.
  char peek() const { return text_[pos_]; }

  void skip_white() {
    while (!at_end() && is_white(static_cast<unsigned char>(peek()))) ++pos_;
  }

  Parsed<Json> parse_value(std::size_t depth) {
    // The outermost value has depth 0 and each array or object adds one. The limit bounds the
    // recursion, so deeply nested input gives a failure instead of using up the stack.
    if (depth > kMaxDepth) return fail("Nested too deeply");
    if (at_end()) return fail("Unexpected end of the text");
    char c = peek();
    switch (c) {
      case '"': {
        auto text = TARNEL_TRY(parse_string());
        return Json(std::move(text));
      }
      case '[':
        return parse_array(depth);
      case '{':
        return parse_object(depth);
      case 't':
        return parse_word("true", Json(true));
      case 'f':
        return parse_word("false", Json(false));
      case 'n':
        return parse_word("null", Json());
      default:
        if (c == '-' || is_digit(c)) return parse_number();
        return fail("Unexpected character");
    }
  }

  // What follows the word is left for the caller's next test to report.
  Parsed<Json> parse_word(std::string_view word, Json value) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails at its
    // first letter.
    if (text_.substr(pos_, word.size()) != word) return fail("Unexpected character");
    pos_ += word.size();
    return value;
  }

  // Checks the form only and keeps the digits as written, so nothing is rounded and "1.50" stays
  // "1.50". "-", "1." and "1e" fail because a digit must follow.
  Parsed<Json> parse_number() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end() || !is_digit(peek())) return fail("Expected a digit");
    // A leading 0 stands alone; whatever digit follows is not this number's.
    if (peek() == '0') {
      // "012" is read as 0 with the cursor on "1", where the caller then finds text it does not
      // expect.
      ++pos_;
    } else {
      skip_digits();
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!expect_digits()) return fail("Expected a digit");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!expect_digits()) return fail("Expected a digit");
    }
    return Json::number(std::string(text_.substr(start, pos_ - start)));
  }

  void skip_digits() {
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  // For the places where at least one digit is required; skip_digits alone would accept none.
  bool expect_digits() {
    if (at_end() || !is_digit(peek())) return false;
    skip_digits();
    return true;
  }

  // Reads the string whose opening quote is at the cursor.
  Parsed<std::string> parse_string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return fail("Unterminated string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        TARNEL_TRY(parse_escape(out));
      } else if (c < 0x20) {
        // JSON allows a line break or another control character in a string only as an escape.
        return fail("Bad control character in a string");
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
      } else {
        std::size_t len = utf8_sequence_length(text_.substr(pos_));
        if (len == 0) return fail("Bad UTF-8 in a string");
        out.append(text_.substr(pos_, len));
        pos_ += len;
      }
    }
  }

  // The escape whose backslash is at the cursor, appended to `out`.
  Parsed<void> parse_escape(std::string& out) {
    ++pos_;
    if (at_end()) return fail("Unterminated string");
    char c = peek();
    ++pos_;
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': {
        auto cp = TARNEL_TRY(parse_unicode_escape());
        text::append_utf8(out, cp);
        return {};
      }
      default:
        // The cursor has already moved past the character, so the failure points one back at it.
        return fail_at("Bad escape in a string", pos_ - 1);
    }
  }

  // The four hexadecimal digits at the cursor.
  Parsed<std::uint32_t> parse_code_unit() {
    // The cursor is never past the end here, so the subtraction cannot wrap. This also lets the
    // loop below index the text without a test.
    if (text_.size() - pos_ < 4) return fail("Bad \\u escape");
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int v = hex_value(text_[pos_ + i]);
      if (v < 0) return fail("Bad \\u escape");
      // Each digit moves the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
      unit = unit << 4 | static_cast<std::uint32_t>(v);
    }
    pos_ += 4;
    return unit;
  }

  // A code point from the digits after "\u", pairing a high surrogate with a
  // low one that follows at once. A surrogate left alone becomes U+FFFD.
  Parsed<std::uint32_t> parse_unicode_escape() {
    auto unit = parse_code_unit();
    if (!unit) return unit;
    std::uint32_t high = *unit;
    // A low surrogate with no high one before it.
    if (high >= 0xDC00 && high <= 0xDFFF) return 0xFFFD;
    if (high < 0xD800 || high > 0xDBFF) return high;
    std::size_t second = pos_;
    if (text_.substr(second, 2) != "\\u") return 0xFFFD;
    pos_ += 2;
    auto low = parse_code_unit();
    if (!low) return low;
    // Each half carries ten bits. For D83D and DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (*low >= 0xDC00 && *low <= 0xDFFF) return 0x10000 + ((high - 0xD800) << 10) + (*low - 0xDC00);
    // Not a low surrogate: read that escape again on its own.
    pos_ = second;
    return 0xFFFD;
  }

  Parsed<Json> parse_array(std::size_t depth) {
    ++pos_;
    Json::Array elements;
    skip_white();
    // An empty array is accepted only here, before the loop. After a comma a value must follow, so
    // "[1,]" fails at the "]".
    if (!at_end() && peek() == ']') {
      ++pos_;
      return Json(std::move(elements));
    }
    for (;;) {
      skip_white();
      auto element = parse_value(depth + 1);
      if (!element) return element;
      elements.push_back(std::move(*element));
      skip_white();
      if (at_end()) return fail("Expected , or ]");
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ']') {
        ++pos_;
        return Json(std::move(elements));
      } else {
        return fail("Expected , or ]");
      }
    }
  }

  Parsed<Json> parse_object(std::size_t depth) {
    ++pos_;
    Json::Object members;
    skip_white();
    // As in parse_array, the empty case stands outside the loop, so `{"a":1,}` fails for want of a
    // key.
    if (!at_end() && peek() == '}') {
      ++pos_;
      return Json(std::move(members));
    }
    // A later member with the same key replaces the earlier one in its place.
    std::unordered_map<std::string, std::size_t> index_of_key;
    for (;;) {
      skip_white();
      if (at_end() || peek() != '"') return fail("Expected a key in quotes");
      auto key = TARNEL_TRY(parse_string());
      skip_white();
      if (at_end() || peek() != ':') return fail("Expected : after a key");
      ++pos_;
      skip_white();
      auto value = parse_value(depth + 1);
      if (!value) return value;
      // The index stored is the place the member is about to take. For `{"a":1,"b":2,"a":3}` the
      // second "a" finds index 0 and the result is a: 3, b: 2. The key is copied into the map
      // because it is moved into the members next.
      auto [it, added] = index_of_key.try_emplace(key, members.size());
      if (added) {
        members.emplace_back(std::move(key), std::move(*value));
      } else {
        members[it->second].second = std::move(*value);
      }
      skip_white();
      if (at_end()) return fail("Expected , or }");
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        return Json(std::move(members));
      } else {
        return fail("Expected , or }");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string describe(std::string_view text, const Failure& failure) {
  std::size_t pos = failure.pos < text.size() ? failure.pos : text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::string(failure.message) + " at line " + std::to_string(line) + ", column " +
         std::to_string(pos - line_start + 1);
}

void write_indent(std::string& out, std::string_view indent, std::size_t times) {
  out.push_back('\n');
  for (std::size_t i = 0; i < times; ++i) out.append(indent);
}

// `depth` is the level of the array itself, so elements are indented one more and the closing
// bracket lines up with the line that opened it. Without an indent nothing is put between elements
// but the comma. An empty array stays "[]" either way.
void write_array(std::string& out, const Json::Array& elements,
                 std::optional<std::string_view> indent, std::size_t depth) {
  if (elements.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (indent) write_indent(out, *indent, depth + 1);
    write_value(out, elements[i], indent, depth + 1);
  }
  if (indent) write_indent(out, *indent, depth);
  out.push_back(']');
}

void write_object(std::string& out, const Json::Object& members,
                  std::optional<std::string_view> indent, std::size_t depth) {
  if (members.empty()) {
    out.append("{}");
    return;
  }
  out.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (indent) write_indent(out, *indent, depth + 1);
    write_string(out, members[i].first);
    out.append(indent ? ": " : ":");
    write_value(out, members[i].second, indent, depth + 1);
  }
  if (indent) write_indent(out, *indent, depth);
  out.push_back('}');
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  // A string is meant to be UTF-8, but one made from outside bytes may not
  // be; printed as it is, it would make a document the parser refuses.
  if (!text::is_utf8(text)) {
    write_string(out, text::utf8_lossy(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would pass the test
    // for control characters below, so the byte is made unsigned first.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Calls itself through write_array and write_object for nested values. Each case dereferences only
// the accessor that matches the value's kind, which is why none is tested for null.
void write_value(std::string& out, const Json& value, std::optional<std::string_view> indent,
                 std::size_t depth) {
  switch (value.kind()) {
    case Json::Kind::Null:
      out.append("null");
      return;
    case Json::Kind::Bool:
      out.append(*value.if_bool() ? "true" : "false");
      return;
    case Json::Kind::Number:
      // The stored text goes out unchanged, so a parsed number is written back digit for digit.
      out.append(value.if_number()->text);
      return;
    case Json::Kind::String:
      write_string(out, *value.if_string());
      return;
    case Json::Kind::Array:
      write_array(out, *value.if_array(), indent, depth);
      return;
    case Json::Kind::Object:
      write_object(out, *value.if_object(), indent, depth);
      return;
  }
}

}  // namespace json

// Members are added in the order given and repeated keys are not merged, so each key should be
// given once; get and set would reach only the first.
Json Json::obj(std::initializer_list<JsonPair> members) {
  Object out;
  out.reserve(members.size());
  for (const JsonPair& member : members) out.emplace_back(std::string(member.key), std::move(member.value));
  return Json(std::move(out));
}

std::expected<Json, std::string> Json::parse(std::string_view text) {
  auto parsed = json::Parser(text).parse_document();
  if (!parsed) return std::unexpected(json::describe(text, parsed.error()));
  return std::move(*parsed);
}

// Null both when this is not an object and when the key is missing. The pointer leads into this
// value, so adding a member with set can leave it dangling.
const Json* Json::get(std::string_view key) const {
  const Object* members = if_object();
  if (members == nullptr) return nullptr;
  for (const Member& member : *members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

// A known key keeps its place and gets the new value; a new one goes to the end. On a value that
// is not an object nothing happens.
void Json::set(std::string_view key, Json value) {
  Object* members = if_object();
  if (members == nullptr) return;
  for (Member& member : *members) {
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  members->emplace_back(std::string(key), std::move(value));
}

// Gives a number only for plain digits with an optional sign. "1.0" and "1e3" give none although
// they are whole, as does anything outside the 64-bit range.
std::optional<std::int64_t> Json::as_i64() const {
  const NumberText* number = if_number();
  if (number == nullptr) return std::nullopt;
  std::string_view text = number->text;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches the minimum.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = INT64_MIN;
  for (char c : text) {
    if (!json::is_digit(c)) return std::nullopt;
    std::int64_t digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. Division rounds towards zero, so
    // the limit is exact: with value -922337203685477580, digit 8 passes and gives the minimum
    // itself, while digit 9 makes the limit -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // 9223372036854775808 is one more than the largest positive value, so it cannot be negated.
  if (value == kMin) return std::nullopt;
  return -value;
}

// The view points into this value's own string and must not outlive it or a change to it.
std::optional<std::string_view> Json::as_str() const {
  const std::string* text = if_string();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

std::string Json::to_string() const {
  std::string out;
  json::write_value(out, *this, std::nullopt, 0);
  return out;
}

std::string Json::pretty(std::string_view indent) const {
  std::string out;
  json::write_value(out, *this, indent, 0);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Json& value) {
  std::string text = value.to_string();
  // write ignores the stream's width and fill, which would otherwise pad the document.
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace tarnel
