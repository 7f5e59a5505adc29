/*
 * Scans one Godot value out of a text without decoding it, and notes where the resource and node
 * path calls inside it stand. scan_godot_value runs a fresh ValueScanner over the caller's cursor;
 * its token methods each move that shared cursor and answer whether the value may end there, and a
 * stack of awaited closing brackets decides whether it does. The scanner loops instead of
 * recursing, so nesting does not use up the call stack. Running out of text inside a value or a
 * string fails with ends_early.
 */
#include "scene/godot/tokens.h"

#include "platform/try.h"
#include "scene/godot/text.h"

namespace tarnel::scene::godot {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_number_byte(char c) { return is_word_byte(c) || c == '+' || c == '-' || c == '.'; }

void skip_spaces_and_tabs(Cursor& c) {
  while (!c.at_end() && (c.peek() == ' ' || c.peek() == '\t')) ++c.pos;
}

bool next_is(const Cursor& c, char want) { return !c.at_end() && c.peek() == want; }

// The length of the UTF-8 character that starts with this byte; a stray
// continuation byte counts as one (the text is valid UTF-8 anyway).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Tries the argument list of an ExtResource, SubResource or NodePath call
// whose word ends at the position. Nothing when the call is not a link;
// the position is then unspecified and the caller puts it back.
SceneResult<std::optional<std::string>> link_id(Cursor& c, LinkKind kind) {
  // Only spaces and tabs may stand around the argument here; a line end or a comment makes the
  // call no link, and it is then scanned like any other call.
  skip_spaces_and_tabs(c);
  if (!next_is(c, '(')) return std::nullopt;
  ++c.pos;
  skip_spaces_and_tabs(c);
  std::optional<std::string> id;
  if (next_is(c, '"')) {
    const std::size_t open = c.pos;
    TARNEL_TRY(skip_string(c));
    // The position is just past the closing quote, so the inside is two bytes shorter than what
    // was skipped: with "a1" opening at 0 the position is 4, and the inside is the 2 bytes from 1.
    // A bad escape leaves the id empty, so the call is no link.
    id = unescape(c.text.substr(open + 1, c.pos - open - 2));
  } else if (kind != LinkKind::NodePath) {
    // Bare digits count for resources alone: ExtResource(3) is a link with id 3, NodePath(3) is
    // not a link. No digits at all leaves the id empty.
    const std::size_t from = c.pos;
    while (!c.at_end() && is_digit(c.peek())) ++c.pos;
    if (c.pos > from) id = std::string(c.text.substr(from, c.pos - from));
  }
  if (!id) return std::nullopt;
  skip_spaces_and_tabs(c);
  if (!next_is(c, ')')) return std::nullopt;
  ++c.pos;
  return id;
}

std::optional<LinkKind> link_kind_of(std::string_view word) {
  if (word == "ExtResource") return LinkKind::ExtResource;
  if (word == "SubResource") return LinkKind::SubResource;
  if (word == "NodePath") return LinkKind::NodePath;
  return std::nullopt;
}

class ValueScanner {
 public:
  ValueScanner(Cursor& c) : c_(c) {}

  SceneResult<Found> scan() {
    skip_gap(c_);
    const std::size_t start = c_.pos;
    while (true) {
      if (c_.at_end()) return std::unexpected(ends_early());
      auto step = TARNEL_TRY(token(start));
      if (step == Next::Again) continue;
      // The end is tested before the gap is skipped, so blanks and comments behind the value stay
      // out of its text.
      if (closers_.empty()) break;
      skip_gap(c_);
    }
    return Found{std::move(links_), c_.text.substr(start, c_.pos - start)};
  }

 private:
  // After a token: go on straight away, or go on when a bracket is open.
  enum class Next { Again, Token };

  SceneResult<Next> token(std::size_t start) {
    const char b = c_.peek();
    if (b == '"') return string_token();
    // The prefix is stepped over and the rest scanned as a string; no link is recorded for it, not
    // even for the ^ form.
    if ((b == '&' || b == '^') && c_.pos + 1 < c_.text.size() && c_.text[c_.pos + 1] == '"') {
      ++c_.pos;
      return string_token();
    }
    if (b == '(' || b == '[' || b == '{') return open(b);
    if (b == ')' || b == ']' || b == '}') return close(b);
    if (is_letter(b) || b == '_') return word(start);
    return other();
  }

  SceneResult<Next> string_token() {
    TARNEL_TRY(skip_string(c_));
    return Next::Token;
  }

  SceneResult<Next> open(char b) {
    // Tested before the push, so 64 open brackets are accepted and the 65th fails.
    if (closers_.size() >= kMaxValueDepth) return std::unexpected(SceneError::over_limit("a value nested more than 64 deep"));
    closers_.push_back(b == '(' ? ')' : b == '[' ? ']' : '}');
    ++c_.pos;
    skip_gap(c_);
    return Next::Again;
  }

  SceneResult<Next> close(char b) {
    if (closers_.empty() || closers_.back() != b) {
      return std::unexpected(SceneError::unreadable("a bracket that closes nothing"));
    }
    closers_.pop_back();
    ++c_.pos;
    // The bracket just closed may be the type part of a typed array or dictionary, which alone
    // does not end the value. The flag is cleared first, so the bracket that ends the constructor
    // call does end it.
    if (closers_.empty() && typed_) {
      typed_ = false;
      // The constructor call of a typed array, as in Array[int]([1, 2]).
      if (next_is(c_, '(')) return Next::Again;
    }
    return Next::Token;
  }

  SceneResult<Next> word(std::size_t start) {
    const std::size_t word_start = c_.pos;
    const std::string_view w = read_word(c_);
    const std::size_t after = c_.pos;
    if (auto kind = link_kind_of(w)) {
      auto id = TARNEL_TRY(link_id(c_, *kind));
      if (id) {
        // Offsets count from the start of the value, not of the file: in [ExtResource("3")] the
        // link runs from 1 to 17.
        links_.push_back(Link{std::move(*id), word_start - start, c_.pos - start, *kind});
        return Next::Token;
      }
      // link_id may have stopped anywhere inside the brackets; going back lets the main loop scan
      // them with its own depth and balance checks.
      c_.pos = after;
    }
    if (!closers_.empty()) return Next::Token;
    if ((w == "Array" || w == "Dictionary") && next_is(c_, '[')) {
      typed_ = true;
      return Next::Again;
    }
    skip_spaces_and_tabs(c_);
    if (next_is(c_, '(')) return Next::Again;  // a constructor call such as Vector2(0, 1)
    // Without a bracket the blanks looked past are not part of the value, so they are given back.
    c_.pos = after;
    return Next::Token;
  }

  SceneResult<Next> other() {
    // Outside brackets only a run of number bytes is a value, such as -1.5e3, and an empty run is
    // an error. Inside them any other character, a comma or a digit alike, is passed one whole
    // character at a time.
    if (closers_.empty()) {
      const std::size_t from = c_.pos;
      while (!c_.at_end() && is_number_byte(c_.peek())) ++c_.pos;
      if (c_.pos == from) return std::unexpected(SceneError::unreadable("a value that is not there"));
    } else {
      c_.pos = std::min(c_.text.size(), c_.pos + utf8_length(static_cast<unsigned char>(c_.peek())));
    }
    return Next::Token;
  }

  Cursor& c_;
  std::vector<char> closers_;
  std::vector<Link> links_;
  bool typed_ = false;
};

}  // namespace

SceneError ends_early() {
  return SceneError::unreadable("a Godot file that ends in the middle of a tag or a value");
}

void skip_gap(Cursor& c) {
  if (c.pos == 0 && c.text.starts_with("\xEF\xBB\xBF")) c.pos = 3;
  while (!c.at_end()) {
    const char b = c.peek();
    if (b == ';') {
      const std::size_t lf = c.text.find('\n', c.pos);
      // Stops on the line end itself, which the next round passes as a blank.
      c.pos = lf == std::string_view::npos ? c.text.size() : lf;
    } else if (static_cast<unsigned char>(b) <= 0x20) {
      ++c.pos;
    } else {
      return;
    }
  }
}

std::string_view read_word(Cursor& c) {
  const std::size_t from = c.pos;
  while (!c.at_end() && is_word_byte(c.peek())) ++c.pos;
  return c.text.substr(from, c.pos - from);
}

SceneResult<void> skip_string(Cursor& c) {
  ++c.pos;
  while (!c.at_end()) {
    const char b = c.peek();
    if (b == '\\') {
      // The escaped byte is passed unseen, so \" does not close the string. A backslash as the
      // last byte moves the position one past the end, which the reset below the loop puts right.
      c.pos += 2;
    } else {
      ++c.pos;
      if (b == '"') return {};
    }
  }
  c.pos = c.text.size();
  return std::unexpected(ends_early());
}

SceneResult<Found> scan_godot_value(Cursor& cursor) { return ValueScanner(cursor).scan(); }

}  // namespace tarnel::scene::godot
