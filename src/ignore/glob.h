#pragma once
// One pattern of an ignore file, compiled once and matched against whole
// texts: a path relative to the ignore file's folder, or one component of
// it. Both sides are Unicode characters, and letter case counts.
//
// "*" is any run without "/", "?" any one character but "/", "[...]" a set
// (names::pattern_piece), "\" escapes. Two or more stars at the start or
// right after a "/" cross folders: followed by "/" they stand for whole
// folders, none included; at the end, for everything that follows.
//
// Matching tracks the set of reachable text positions, so it takes at most
// pattern length times text length steps whatever the pattern: a line of a
// file from outside cannot make it backtrack without end.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "names/names.h"

namespace tarnel::ignore {

class Glob {
 public:
  static Glob compile(std::u32string_view pattern);

  bool matches(std::u32string_view text) const;

 private:
  enum class Kind : unsigned char {
    Literal,  // `literal` exactly
    One,      // one character that `test` takes
    Star,     // any run without "/"
    AnyRun,   // any run, "/" included
    Folders,  // nothing, or any run that ends with "/"
  };
  struct Step {
    Kind kind;
    std::u32string literal;
    names::CharTest test;
  };
  // Common shapes answered without the position sets.
  enum class Shape : unsigned char { General, Exact, EndsWith, StartsWith, StartsWithAnyRest };

  void add_literal(char32_t c);
  void add(Kind kind);
  void choose_shape();
  bool matches_steps(std::u32string_view text) const;

  std::vector<Step> steps_;
  Shape shape_ = Shape::General;
  // Characters that any matching text has at least.
  std::size_t least_length_ = 0;
};

}  // namespace tarnel::ignore
