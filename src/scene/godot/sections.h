#pragma once
// The first stage of reading a Godot file: cutting its text into sections
// (a tag in square brackets and the name = value lines under it), with the
// text that stands before each place (its lead) and after the last one (the
// tail). Everything borrows the file's text, which must outlive the result.
//
// Limits bound what a hostile file can make the reader hold: 1,000,000
// sections, 1024 pairs in one tag, and roughly four bytes of memory per byte
// of text plus a fixed cost per place, one gigabyte in all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "scene/godot/tokens.h"

namespace tarnel::scene::godot {

inline constexpr std::size_t kMaxSections = 1'000'000;
inline constexpr std::size_t kMaxPairs = 1024;
inline constexpr std::uint64_t kReadBudget = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kTagCost = 1000;
inline constexpr std::uint64_t kLineCost = 800;

struct Pair {
  std::string_view key;  // as written
  Found value;
};

struct SectionLine {
  Found value;
  std::string_view lead;
  std::string_view name;  // as written, trailing white space removed; quotes kept
  std::string_view text;  // from the name's first character to the value's last
};

struct Section {
  std::vector<Pair> pairs;
  std::string_view name;  // node, ext_resource, ...
  std::string_view text;  // from "[" to "]"
  std::vector<SectionLine> lines;  // no two with one name, none beginning "@"
  std::string_view lead;
};

struct Sections {
  std::vector<Section> list;
  std::string_view tail;
};

// The text must be UTF-8.
SceneResult<Sections> split_sections(std::string_view text);
// The file's first place when it is a tag that reads, without reading the
// rest; the text need not be UTF-8.
std::optional<Section> first_tag_alone(std::string_view text);

// Where the first pair whose key is exactly load_steps stands among the pairs.
std::optional<std::size_t> load_steps_position(const std::vector<Pair>& pairs);
// The value of the first pair with exactly that key.
const Found* pair_value(const Section& section, std::string_view key);

}  // namespace tarnel::scene::godot
