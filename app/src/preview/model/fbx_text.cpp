// The text form: "Name: value, value {" with children up to "}", arrays
// as "*count { a: numbers }" (or, in older files, the numbers straight after
// the name), ";" comments to the end of the line.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/preview/model/fbx_record.h"
#include "text/text.h"

namespace tarnel::app::preview::model::fbx_reader {
namespace {

// Signs, points and exponents are not in this set, so "-1.5e-3" stays one token.
bool ends_token(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '{' || c == '}' || c == ':' ||
         c == ';' || c == '"' || c == '*';
}

// "+" is a sign that from_chars does not take.
std::string_view unsigned_part(std::string_view token, bool& negative) {
  negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  return token;
}

std::optional<std::int64_t> whole_number(std::string_view token) {
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty() || token.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
  // The whole token must be used up: "1.5" stops at the point and is refused, which lets value()
  // try it as a float. A number too large for 64 bits goes the same way.
  if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return v;
}

std::optional<double> float_number(std::string_view token) {
  bool negative = false;
  const std::string_view digits = unsigned_part(token, negative);
  // from_chars takes a minus of its own, so without this test "--5" would come out as 5.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  if (text::equal_ignoring_ascii_case(digits, "inf") || text::equal_ignoring_ascii_case(digits, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (text::equal_ignoring_ascii_case(digits, "nan")) return std::numeric_limits<double>::quiet_NaN();
  double v = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (end != digits.data() + digits.size()) return std::nullopt;
  // from_chars reports too large and too small alike and leaves v unset, so the spelling decides.
  // "1e-400" has a minus after the e and becomes 0, "1e400" becomes infinity; without an exponent,
  // a leading 0 or point means tiny.
  if (error == std::errc::result_out_of_range) {
    const auto e = digits.find_first_of("eE");
    const bool tiny = e == std::string_view::npos ? digits.starts_with("0") || digits.starts_with(".")
                                                  : e + 1 < digits.size() && digits[e + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// A cursor over text that must outlive the reader. token() does not skip blanks, so callers do
// that first and say whether a line end counts as blank.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }

  // With newlines false it stops at a line end or a ";" as well, because record() must see them:
  // they end a node's values.
  void skip_blank(bool newlines) {
    while (!at_end()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || (newlines && c == '\n')) {
        ++at_;
      } else if (newlines && c == ';') {
        while (!at_end() && text_[at_] != '\n') ++at_;
      } else {
        return;
      }
    }
  }

  // On a delimiter or at the end it returns an empty view and does not move. Callers must treat
  // that as an end or a failure, or they would loop on the same character.
  std::string_view token() {
    const std::size_t start = at_;
    while (!at_end() && !ends_token(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  bool close_brace() {
    skip_blank(true);
    if (at_end() || text_[at_] != '}') return false;
    ++at_;
    return true;
  }

  // Numbers separated by commas, into `list`; false on a failure.
  template <typename List>
  bool read_number_list(List& list) {
    while (true) {
      skip_blank(false);
      const std::string_view word = token();
      // No word is a normal end, so a trailing comma is accepted: "1,2," before a "}" gives two
      // numbers.
      if (word.empty()) return true;
      if (!text::is_utf8(word) || numbers_left_ == 0) return false;
      --numbers_left_;
      if constexpr (std::is_same_v<List, Ints>) {
        const auto v = whole_number(word);
        if (!v) return false;
        list.push_back(*v);
      } else {
        const auto v = float_number(word);
        if (!v) return false;
        list.push_back(*v);
      }
      skip_blank(false);
      // A list goes on over a line end only after a comma. "1,2," with 3 on the next line gives
      // three numbers; without that comma the list ends at 2.
      if (at_end() || text_[at_] != ',') return true;
      ++at_;
      skip_blank(true);
    }
  }

  std::optional<Record> record(std::size_t depth) {
    const std::string_view name = token();
    // The colon must follow the name directly, as no blank is skipped between them.
    if (name.empty() || at_end() || text_[at_] != ':' || depth > kMaxDepth) return std::nullopt;
    ++at_;
    Record record;
    record.name = std::string(name);
    const NodeWant want = want_of(name);
    skip_blank(false);
    while (!at_end()) {
      const char c = text_[at_];
      // The character is left unread. A "}" here belongs to the parent, whose children() looks for
      // it.
      if (c == '\n' || c == ';' || c == '}') break;
      if (c == ',') {
        ++at_;
        skip_blank(true);
        continue;
      }
      if (c == '{') {
        if (!children(record, depth)) return std::nullopt;
        break;
      }
      // Both calls either move the cursor or fail, which is what ends this loop.
      auto value = c == '*' ? array(want) : this->value(want);
      if (!value) return std::nullopt;
      // Values past the sixteenth of an unwanted node are still parsed, to move the cursor, but
      // dropped. Otherwise a long number list written straight after a name would be kept as one
      // Value per number.
      if (want != NodeWant::None || record.values.size() < kTextValuesKept) record.values.push_back(std::move(*value));
      skip_blank(false);
    }
    return record;
  }

 private:
  // Entered with the cursor on "{". Text that ends before the matching "}" fails this node and,
  // through record(), each node around it.
  bool children(Record& record, std::size_t depth) {
    ++at_;
    skip_blank(true);
    while (true) {
      if (at_end()) return false;
      if (text_[at_] == '}') break;
      auto child = this->record(depth + 1);
      if (!child) return false;
      record.children.push_back(std::move(*child));
      skip_blank(true);
    }
    ++at_;
    return true;
  }

  std::optional<Value> numbers(NodeWant want) {
    if (want == NodeWant::Ints) {
      Ints list;
      if (!read_number_list(list)) return std::nullopt;
      return value_of(std::move(list));
    }
    Floats list;
    if (!read_number_list(list)) return std::nullopt;
    return value_of(std::move(list));
  }

  // Entered with the cursor on "*". An unwanted array is skipped to its "}" without reading
  // tokens, so it costs no budget.
  std::optional<Value> array(NodeWant want) {
    ++at_;
    token();  // the element count, which the numbers themselves tell
    skip_blank(true);
    if (at_end() || text_[at_] != '{') return std::nullopt;
    ++at_;
    std::optional<Value> value;
    if (want == NodeWant::None) {
      while (!at_end() && text_[at_] != '}') ++at_;
      value = value_of(Other{});
    } else {
      skip_blank(true);
      // "*0 { }" has no "a:" and gives an empty list of the wanted kind.
      if (!at_end() && text_[at_] == '}') {
        value = want == NodeWant::Ints ? value_of(Ints{}) : value_of(Floats{});
      } else {
        if (token() != "a") return std::nullopt;
        skip_blank(false);
        if (at_end() || text_[at_] != ':') return std::nullopt;
        ++at_;
        value = numbers(want);
        if (!value) return std::nullopt;
      }
    }
    // The number list ends quietly at the first thing that is not a comma, so this is where "1,2
    // 3" is refused.
    if (!close_brace()) return std::nullopt;
    return value;
  }

  std::optional<Value> value(NodeWant want) {
    if (want != NodeWant::None) {
      const std::size_t start = at_;
      auto list = numbers(want);
      // An unmoved cursor means that no number stood here. Returning the empty list would make
      // record() call again at the same character for ever.
      if (!list || at_ == start) return std::nullopt;
      return list;
    }
    if (text_[at_] == '"') {
      // There are no escapes: the text runs to the next quote, across line ends if need be.
      const auto close = text_.find('"', at_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inside = text_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      if (inside.size() > kLongestText) return value_of(Other{});
      return value_of(std::string(inside));
    }
    const std::string_view word = token();
    if (word.empty() || !text::is_utf8(word)) return std::nullopt;
    // Whole numbers are tried first to stay exact. As a double, 9007199254740993 would turn into
    // 9007199254740992.
    if (const auto whole = whole_number(word)) return value_of(*whole);
    if (const auto real = float_number(word)) return value_of(*real);
    return value_of(Other{});
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t numbers_left_ = kNumberBudget;
};

}  // namespace

std::vector<Record> read_text(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Left in place, the mark would join the first token. Before a ";" comment it would stand as a
  // name without a colon, and no node would be read at all.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TextReader reader(text);
  std::vector<Record> nodes;
  while (true) {
    // Blanks and comments go first, so that trailing ones are not taken for a node.
    reader.skip_blank(true);
    if (reader.at_end()) break;
    auto node = reader.record(0);
    if (!node) break;
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

}  // namespace tarnel::app::preview::model::fbx_reader
