/*
 * Checks names byte by byte against fixed ASCII sets, and reads glob patterns in git's manner one
 * piece at a time. `pattern_piece` turns the characters at a position into a `CharTest` and the
 * length they took, so its caller can test one character and step on. It gives "*" no special
 * meaning, so a caller that wants a wildcard must handle it first.
 */
#include "names/names.h"

#include <algorithm>
#include <array>

namespace tarnel::names {
namespace {

// Plain ranges, so the locale has no say and bytes of non-ASCII characters are refused.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when every byte is a letter, a digit or one of `others`.
bool only_alnum_and(std::string_view text, std::string_view others) {
  // Empty text passes, so a check that must refuse it has to test the length as well.
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return is_letter(c) || is_digit(c) || others.find(c) != std::string_view::npos;
  });
}

bool length_within(std::string_view text, std::size_t least, std::size_t most) {
  return text.size() >= least && text.size() <= most;
}

bool branch_part_ok(std::string_view part) {
  // An empty part comes from a slash at either end or two in a row, as in "a//b".
  if (part.empty() || part.front() == '.' || part.front() == '-') return false;
  if (part.size() >= 5 && part.ends_with(".lock")) return false;
  return only_alnum_and(part, "-._");
}

// `count` says how many of the four slots are in use; `bracket_class` copies only those.
struct NamedClass {
  std::u32string_view name;
  std::array<CharRange, 4> ranges;
  std::size_t count;
};

constexpr NamedClass kNamedClasses[] = {
    {U"alpha", {{{'a', 'z'}, {'A', 'Z'}}}, 2},
    {U"digit", {{{'0', '9'}}}, 1},
    {U"alnum", {{{'a', 'z'}, {'A', 'Z'}, {'0', '9'}}}, 3},
    {U"lower", {{{'a', 'z'}}}, 1},
    {U"upper", {{{'A', 'Z'}}}, 1},
    {U"space", {{{'\t', '\r'}, {' ', ' '}}}, 2},
    {U"blank", {{{' ', ' '}, {'\t', '\t'}}}, 2},
    {U"punct", {{{33, 47}, {58, 64}, {91, 96}, {123, 126}}}, 4},
    {U"cntrl", {{{0, 31}, {127, 127}}}, 2},
    {U"graph", {{{33, 126}}}, 1},
    {U"print", {{{32, 126}}}, 1},
    {U"xdigit", {{{'0', '9'}, {'a', 'f'}, {'A', 'F'}}}, 3},
};

// Case matters: "ALPHA" is unknown, and its bracket is then read as plain characters.
const NamedClass* named_class(std::u32string_view name) {
  for (const NamedClass& c : kNamedClasses) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Reads one member character at `i`, a backslash escaping the next one.
char32_t class_member(std::u32string_view pattern, std::size_t& i) {
  // A backslash at the very end of the pattern has nothing to escape and stands for itself.
  if (pattern[i] == U'\\' && i + 1 < pattern.size()) {
    i += 2;
    return pattern[i - 1];
  }
  return pattern[i++];
}

// The bracket class that opens at `open`, or nothing when it is not closed
// or names an unknown class, in which case the "[" is an ordinary character.
std::optional<PatternPiece> bracket_class(std::u32string_view pattern, std::size_t open) {
  std::size_t i = open + 1;
  const bool inverted = i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^');
  if (inverted) ++i;
  std::vector<CharRange> ranges;
  // A "]" in first place, even after "!" or "^", is a member and does not close the class: "[]a]"
  // matches "]" or "a".
  for (bool first = true; i < pattern.size(); first = false) {
    if (pattern[i] == U']' && !first) {
      // The length counts both brackets: "[a-c]" opening at 0 closes at 4 and takes 5.
      return PatternPiece{CharTest::in_class(std::move(ranges), inverted), i + 1 - open};
    }
    if (pattern[i] == U'[' && i + 1 < pattern.size() && pattern[i + 1] == U':') {
      // The name ends at the first "]", as in git; without a ":" right
      // before that "]", the "[" is a member like any other.
      const std::size_t close = pattern.find(U']', i + 2);
      if (close == std::u32string_view::npos) return std::nullopt;
      if (close > i + 2 && pattern[close - 1] == U':') {
        // In "[[:digit:]x]", `i` is 1 and `close` is 9, so the name is the 5 characters from 3,
        // and reading goes on at the "x".
        const NamedClass* named = named_class(pattern.substr(i + 2, close - 1 - (i + 2)));
        if (named == nullptr) return std::nullopt;
        ranges.insert(ranges.end(), named->ranges.begin(), named->ranges.begin() + named->count);
        i = close + 1;
        continue;
      }
    }
    const char32_t low = class_member(pattern, i);
    // A "-" right before the "]" is a member, so "[a-]" holds "a" and "-". The upper end may be
    // escaped too. A range written backwards, such as "c-a", matches nothing.
    if (i + 1 < pattern.size() && pattern[i] == U'-' && pattern[i + 1] != U']') {
      ++i;
      ranges.push_back({low, class_member(pattern, i)});
    } else {
      ranges.push_back({low, low});
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_server_host(std::string_view host) {
  return length_within(host, 1, 255) && only_alnum_and(host, "-.:[]");
}

bool is_path_part(std::string_view id) { return length_within(id, 1, 64) && only_alnum_and(id, "-:_"); }

bool is_invitation_id(std::string_view id, std::string_view prefix) {
  // The least length of 4 includes the prefix.
  return length_within(id, 4, 128) && id.starts_with(prefix) && only_alnum_and(id, "-_");
}

bool is_cache_path_name(std::string_view segment) { return only_alnum_and(segment, "-_.$@+~()!,="); }

bool is_http_token(std::string_view token) { return only_alnum_and(token, "!#$%&'*+-.^_|~`"); }

bool is_install_folder_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_' || c == '.';
  });
}

bool is_tag(std::string_view name) {
  return !name.empty() && name.front() != '-' && !is_digit(name.front()) && only_alnum_and(name, "-.:_");
}

bool begins_pull_request_number(std::string_view subject) {
  // The length is compared before the index, so a subject that is only the prefix is refused
  // without reading past its end.
  return subject.starts_with(kPullRequestPrefix) && subject.size() > kPullRequestPrefix.size() &&
         is_digit(subject[kPullRequestPrefix.size()]);
}

bool branch_name_ok(std::optional<std::string_view> name) {
  if (!name || name->empty() || name->find("..") != std::string_view::npos) return false;
  // Git refuses these as branch names; a ref written with one would not take.
  if (name->back() == '.' || *name == "HEAD") return false;
  std::string_view rest = *name;
  for (;;) {
    // "feature/x" is checked as "feature", then "x". Without a slash, `substr` takes all that is
    // left, and that part is the last.
    const std::size_t slash = rest.find('/');
    if (!branch_part_ok(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// A missing name and a refused one such as "a..b" both become "main".
std::string branch_or_main(std::optional<std::string_view> name) {
  return branch_name_ok(name) ? std::string(*name) : std::string("main");
}

CharTest CharTest::any_but_slash() {
  CharTest t;
  t.kind_ = Kind::AnyButSlash;
  return t;
}

CharTest CharTest::only(char32_t c) {
  CharTest t;
  t.kind_ = Kind::Only;
  t.only_ = c;
  return t;
}

CharTest CharTest::in_class(std::vector<CharRange> ranges, bool inverted) {
  CharTest t;
  t.kind_ = Kind::Class;
  t.ranges_ = std::move(ranges);
  t.inverted_ = inverted;
  return t;
}

bool CharTest::matches(char32_t c) const {
  switch (kind_) {
    case Kind::AnyButSlash:
      return c != U'/';
    case Kind::Only:
      return c == only_;
    case Kind::Class: {
      // Checked before the ranges, so an inverted class such as "[!a]" does not match a slash
      // either.
      if (c == U'/') return false;
      const bool inside =
          std::any_of(ranges_.begin(), ranges_.end(), [c](CharRange r) { return c >= r.first && c <= r.last; });
      return inside != inverted_;
    }
  }
  return false;
}

// `at` must lie inside the pattern, as the first character is read unchecked.
PatternPiece pattern_piece(std::u32string_view pattern, std::size_t at) {
  const char32_t c = pattern[at];
  if (c == U'?') return {CharTest::any_but_slash(), 1};
  if (c == U'[') {
    if (auto piece = bracket_class(pattern, at)) return std::move(*piece);
    // Only the "[" is used up; what follows is read anew, so "[ab" matches those three characters
    // literally.
    return {CharTest::only(U'['), 1};
  }
  // An escaped character loses its meaning: "\*" matches a star and takes 2.
  if (c == U'\\' && at + 1 < pattern.size()) return {CharTest::only(pattern[at + 1]), 2};
  return {CharTest::only(c), 1};
}

}  // namespace tarnel::names
