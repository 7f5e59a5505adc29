#pragma once
// Json: the system's own JSON value. Numbers keep the text they were written
// with and object members keep their order, so a record read and written
// again comes out byte for byte the same.
//
// A value owns its elements and members; copying copies them all. Values have
// no shared state: they may move between threads, and concurrent reads of one
// value are safe.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnel {

struct JsonPair;

class Json {
 public:
  // The kinds, in the order of the variant below.
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  // A number's text exactly as parsed or made; never converted to binary.
  struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
  };
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  // Members in the order read or added. The parser keeps each key once; an
  // object built by hand may repeat one, and lookups then find the first.
  using Object = std::vector<Member>;

  Json() = default;  // null
  // Exactly bool: a pointer or an integer must not turn into a boolean.
  template <std::same_as<bool> B>
  Json(B b) : value_(b) {}
  // Exactly size_t: the decimal digits of the integer, no sign.
  template <std::same_as<std::size_t> N>
  Json(N n) : value_(NumberText{std::to_string(n)}) {}
  Json(std::string_view text) : value_(std::string(text)) {}
  Json(const char* text) : value_(std::string(text)) {}
  Json(std::string text) : value_(std::move(text)) {}
  Json(Array elements) : value_(std::move(elements)) {}
  Json(Object members) : value_(std::move(members)) {}

  static Json null() { return Json(); }
  // `text` is meant to be UTF-8; bytes that are not are printed as U+FFFD.
  static Json str(std::string_view text) { return Json(text); }
  // `text` must be a JSON number; it is printed as given.
  static Json number(std::string text) { return Json(NumberText{std::move(text)}); }
  static Json array(Array elements = {}) { return Json(std::move(elements)); }
  static Json object(Object members = {}) { return Json(std::move(members)); }
  // Keys are copied, values moved in, order kept; repeated keys are kept too.
  static Json obj(std::initializer_list<JsonPair> members);

  // The whole text as one value, or the error text: the message, " at line ",
  // the line, ", column " and the column (both from 1; columns count bytes).
  static std::expected<Json, std::string> parse(std::string_view text);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  const bool* if_bool() const { return std::get_if<bool>(&value_); }
  const NumberText* if_number() const { return std::get_if<NumberText>(&value_); }
  const std::string* if_string() const { return std::get_if<std::string>(&value_); }
  const Array* if_array() const { return std::get_if<Array>(&value_); }
  Array* if_array() { return std::get_if<Array>(&value_); }
  const Object* if_object() const { return std::get_if<Object>(&value_); }
  Object* if_object() { return std::get_if<Object>(&value_); }

  // The value of the first member named `key` (compared byte for byte);
  // nothing when there is none or this is not an object.
  const Json* get(std::string_view key) const;
  Json* get(std::string_view key) { return const_cast<Json*>(std::as_const(*this).get(key)); }
  // On an object, replaces the first member named `key` in its place, or
  // appends one; on any other kind does nothing.
  void set(std::string_view key, Json value);

  // An optional sign and decimal digits that fit a signed 64-bit integer.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::string_view> as_str() const;

  // The compact text: no white space outside quoted texts.
  std::string to_string() const;
  // Every element and member on its own line, `indent` once per level; no
  // line feed at the end.
  std::string pretty(std::string_view indent) const;

  friend bool operator==(const Json&, const Json&) = default;

 private:
  explicit Json(NumberText number) : value_(std::move(number)) {}

  std::variant<std::monostate, bool, NumberText, std::string, Array, Object> value_;
};

// One (key, value) pair written out at the call site of `Json::obj`. The
// value is mutable so that `obj` can move it out of the initializer list,
// which owns these temporaries for the whole call.
struct JsonPair {
  std::string_view key;
  mutable Json value;
};

// Writes the compact text in one piece, ignoring any width or fill.
std::ostream& operator<<(std::ostream& out, const Json& value);

namespace json {

// Appends `value` to `out`; with an indent, at the given depth of nesting.
void write_value(std::string& out, const Json& value, std::optional<std::string_view> indent,
                 std::size_t depth);
// Appends `text` as a JSON string: quotes, escapes for the quote, backslash
// and control characters, everything else (non-ASCII included) as it is,
// but U+FFFD for each byte that starts no valid UTF-8 sequence, so that what
// is printed can always be read back.
void write_string(std::string& out, std::string_view text);

// Values nested inside more arrays and objects than this are refused.
inline constexpr std::size_t kMaxDepth = 256;

}  // namespace json
}  // namespace tarnel
