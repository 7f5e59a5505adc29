#pragma once
// The lines of one `.gitignore` file as rules, in the file's order. The file
// comes from outside: whatever it holds gives rules or none, never an error.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ignore/glob.h"

namespace tarnel::ignore {

// A larger file is not read at all.
inline constexpr std::size_t kMostRulesFileBytes = 1024 * 1024;

struct Rule {
  // Without a leading "!", a leading "/" and a trailing "/", trailing
  // spaces trimmed.
  std::u32string pattern;
  Glob glob;
  bool negated = false;   // "!": puts the path back in
  bool dir_only = false;  // a trailing "/": folders only
  // A "/" other than a trailing one: matched against the path relative to
  // the file's folder, not against the last component alone.
  bool anchored = false;
};

// Comments, empty lines and patterns left empty give no rule. Bytes that
// are not UTF-8 stand for U+FFFD each; a leading byte-order mark is dropped.
std::vector<Rule> parse_rules(std::string_view bytes);

// The rules of the file at `path`: none for a missing file, a link, anything
// but a regular file, a file over kMostRulesFileBytes or a failed read.
std::vector<Rule> read_rules(const std::filesystem::path& path);

}  // namespace tarnel::ignore
