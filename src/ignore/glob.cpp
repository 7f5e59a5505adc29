/*
 * Turns a pattern into a list of steps and tells whether a whole text fits them. compile builds
 * the steps, counts the least length on the way and picks a shape last, once the steps are
 * complete. matches refuses texts that are too short, answers the simple shapes by comparing
 * strings and leaves the rest to matches_steps, which carries a set of reachable positions from
 * one step to the next.
 */
#include "ignore/glob.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace tarnel::ignore {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Which positions of a text (0 to its length) a match can have reached.
// Each thread keeps two for its matches, so a match allocates nothing once
// the thread has met a text as long.
class Positions {
 public:
  void clear(std::size_t count) {
    count_ = count;
    words_.assign((count + 63) / 64, 0);
  }
  void set(std::size_t at) { words_[at / 64] |= std::uint64_t{1} << (at % 64); }
  bool has(std::size_t at) const { return (words_[at / 64] >> (at % 64)) & 1; }
  // Every position from `at` to the last.
  void set_from(std::size_t at) {
    // Single bits up to a word boundary, then whole words, then the bits past the last position
    // are cleared so that no visit goes beyond the text. With count_ 70 and `at` 3, bits 3 to 63
    // are set and word 1 is filled, then cut to its low 6 bits.
    for (std::size_t i = at; i < count_ && i % 64 != 0; ++i) set(i);
    for (std::size_t word = (at + 63) / 64; word < words_.size(); ++word)
      words_[word] = ~std::uint64_t{0};
    if (count_ % 64 != 0) words_.back() &= (std::uint64_t{1} << (count_ % 64)) - 1;
  }
  std::size_t first() const {
    for (std::size_t word = 0; word < words_.size(); ++word) {
      if (words_[word] != 0) return word * 64 + std::countr_zero(words_[word]);
    }
    return kNone;
  }
  template <typename Visit>
  void each(Visit visit) const {
    for (std::size_t word = 0; word < words_.size(); ++word) {
      for (std::uint64_t bits = words_[word]; bits != 0; bits &= bits - 1) {
        visit(word * 64 + std::countr_zero(bits));
      }
    }
  }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t count_ = 0;
};

bool has_slash(std::u32string_view text) {
  return text.find(U'/') != std::u32string_view::npos;
}

}  // namespace

Glob Glob::compile(std::u32string_view pattern) {
  Glob glob;
  std::size_t at = 0;
  while (at < pattern.size()) {
    if (pattern[at] != U'*') {
      const names::PatternPiece piece = names::pattern_piece(pattern, at);
      const char32_t c = pattern[at];
      // A "[" whose piece is one character long opens no set and is matched as itself, as is a
      // backslash whose piece is not two characters long.
      if (c == U'?' || (c == U'[' && piece.length > 1)) {
        glob.add(Kind::One);
        glob.steps_.back().test = piece.test;
      } else {
        glob.add_literal(c == U'\\' && piece.length == 2 ? pattern[at + 1] : c);
      }
      at += piece.length;
      continue;
    }
    const std::size_t stars = at;
    while (at < pattern.size() && pattern[at] == U'*') ++at;
    // Stars after any other character do not cross folders, however many: "a**" matches what "a*"
    // does.
    const bool crosses = at - stars >= 2 && (stars == 0 || pattern[stars - 1] == U'/');
    if (!crosses) {
      glob.add(Kind::Star);
    } else if (at == pattern.size()) {
      glob.add(Kind::AnyRun);
    } else if (pattern[at] == U'/') {
      glob.add(Kind::Folders);
      ++at;
    } else if (pattern.substr(at).starts_with(U"\\/")) {
      // An escaped slash still ends the folders, but is a character of its
      // own that must be there: whole folders, at least one.
      glob.add(Kind::AnyRun);
    } else {
      glob.add(Kind::Star);
    }
  }
  glob.choose_shape();
  return glob;
}

void Glob::add_literal(char32_t c) {
  // Neighbouring characters share one step, which lets choose_shape know a plain name by its
  // single Literal.
  if (steps_.empty() || steps_.back().kind != Kind::Literal) add(Kind::Literal);
  steps_.back().literal += c;
  ++least_length_;
}

void Glob::add(Kind kind) {
  steps_.push_back({kind, {}, {}});
  if (kind == Kind::One) ++least_length_;
}

void Glob::choose_shape() {
  const auto is = [&](std::size_t i, Kind kind) { return steps_[i].kind == kind; };
  if (steps_.size() == 1 && is(0, Kind::Literal)) {
    shape_ = Shape::Exact;
  } else if (steps_.size() == 2 && is(0, Kind::Star) && is(1, Kind::Literal)) {
    shape_ = Shape::EndsWith;
  } else if (steps_.size() == 2 && is(0, Kind::Literal) && is(1, Kind::Star)) {
    shape_ = Shape::StartsWith;
  } else if (steps_.size() == 2 && is(0, Kind::Literal) && is(1, Kind::AnyRun)) {
    shape_ = Shape::StartsWithAnyRest;
  }
}

bool Glob::matches(std::u32string_view text) const {
  if (text.size() < least_length_) return false;
  switch (shape_) {
    case Shape::Exact:
      return text == steps_[0].literal;
    case Shape::EndsWith: {
      const std::u32string& tail = steps_[1].literal;
      return text.ends_with(tail) && !has_slash(text.substr(0, text.size() - tail.size()));
    }
    case Shape::StartsWith: {
      const std::u32string& head = steps_[0].literal;
      return text.starts_with(head) && !has_slash(text.substr(head.size()));
    }
    case Shape::StartsWithAnyRest:
      return text.starts_with(steps_[0].literal);
    case Shape::General:
      break;
  }
  // A cheap refusal before the walk over positions. A pattern without steps goes on to it and
  // matches the empty text alone.
  if (!steps_.empty() && steps_.back().kind == Kind::Literal &&
      !text.ends_with(steps_.back().literal)) {
    return false;
  }
  return matches_steps(text);
}

bool Glob::matches_steps(std::u32string_view text) const {
  thread_local Positions reached;
  thread_local Positions next;
  const std::size_t end = text.size();
  reached.clear(end + 1);
  reached.set(0);
  for (const Step& step : steps_) {
    next.clear(end + 1);
    switch (step.kind) {
      case Kind::Literal:
        reached.each([&](std::size_t at) {
          if (text.substr(at).starts_with(step.literal)) next.set(at + step.literal.size());
        });
        break;
      case Kind::One:
        reached.each([&](std::size_t at) {
          if (at < end && step.test.matches(text[at])) next.set(at + 1);
        });
        break;
      case Kind::Star: {
        bool running = false;
        // A position before a "/" is still marked, then the run stops until another reached
        // position restarts it. In "ab/c", from position 0, the star reaches 0, 1 and 2.
        for (std::size_t at = reached.first(); at <= end; ++at) {
          running = running || reached.has(at);
          if (running) next.set(at);
          if (at < end && text[at] == U'/') running = false;
        }
        break;
      }
      case Kind::AnyRun:
        next.set_from(reached.first());
        break;
      case Kind::Folders: {
        reached.each([&](std::size_t at) { next.set(at); });
        // Starting at the earliest reached position is enough: a run from a later one ends at a
        // slash this pass meets too.
        for (std::size_t at = reached.first(); at < end; ++at) {
          if (text[at] == U'/') next.set(at + 1);
        }
        break;
      }
    }
    // Besides ending early, this keeps `reached` from being empty at the next step. There first()
    // would give kNone, and set_from would wrap it round to word 0 and mark every position.
    if (next.first() == kNone) return false;
    std::swap(reached, next);
  }
  return reached.has(end);
}

}  // namespace tarnel::ignore
