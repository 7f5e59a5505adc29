/*
 * Cuts the text in one forward pass with a single cursor: at each place a "[" leads to the tag
 * reader and anything else to the line reader. A tag opens a new section and later lines join the
 * last one, so file order decides which section owns a line. The gap passed over after a place
 * becomes the next place's lead, or the tail. The first failure ends the pass, and no partial
 * result comes out.
 */
#include "scene/godot/sections.h"

#include <limits>
#include <string>
#include <unordered_set>

#include "platform/try.h"
#include "scene/godot/tag_keys.h"
#include "text/text.h"

namespace tarnel::scene::godot {

namespace {

// White space (in Unicode's sense) removed from the end only.
std::string_view trim_end(std::string_view text) {
  // The trimmed view lies inside text, so its offset plus its size keeps the front space: two
  // spaces, "a" and a space give 2 + 1 = 3 characters. An empty view is answered first, as its
  // pointer need not lie in text.
  const std::string_view inner = text::trim(text);
  if (inner.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(inner.data() - text.data()) + inner.size());
}

void skip_spaces_and_tabs(Cursor& c) {
  while (!c.at_end() && (c.peek() == ' ' || c.peek() == '\t')) ++c.pos;
}

class Splitter {
 public:
  Splitter(std::string_view text, std::size_t most_places) : c_{text}, most_places_(most_places) {}

  SceneResult<Sections> run() {
    skip_gap(c_);
    std::string_view lead = c_.text.substr(0, c_.pos);
    // With most_places_ at 1 the loop stops after one place, and the tail is then just the gap
    // after it, not the rest of the text.
    for (std::size_t places = 0; !c_.at_end() && places < most_places_; ++places) {
      TARNEL_TRY(c_.peek() == '[' ? tag(lead) : line(lead));
      const std::size_t end = c_.pos;
      skip_gap(c_);
      lead = c_.text.substr(end, c_.pos - end);
    }
    out_.tail = lead;
    return std::move(out_);
  }

 private:
  SceneResult<void> charge(std::size_t bytes, std::uint64_t fixed) {
    // A tag of 50 bytes costs 4 * 50 + 1000 = 1200. Comparing before subtracting keeps the
    // unsigned budget from wrapping round.
    const std::uint64_t cost = 4 * std::uint64_t{bytes} + fixed;
    if (cost > budget_) {
      return std::unexpected(SceneError::over_limit("a scene that would take more than a gigabyte of memory to hold"));
    }
    budget_ -= cost;
    return {};
  }

  SceneResult<void> tag(std::string_view lead) {
    if (out_.list.size() >= kMaxSections) return std::unexpected(SceneError::over_limit("more than 1,000,000 sections"));
    const std::size_t start = c_.pos++;
    Section section;
    section.lead = lead;
    section.name = read_word(c_);
    if (section.name.empty()) return std::unexpected(SceneError::unreadable("a tag with no name"));
    std::unordered_set<std::string_view> keys;
    while (true) {
      skip_gap(c_);
      if (c_.at_end()) return std::unexpected(ends_early());
      if (c_.peek() == ']') break;
      const std::size_t key_start = c_.pos;
      // The cast matters where char is signed: bytes of a non-ASCII key would be negative there
      // and would end the key.
      while (!c_.at_end() && static_cast<unsigned char>(c_.peek()) > 0x20 && c_.peek() != '=' && c_.peek() != ']') {
        ++c_.pos;
      }
      const std::string_view key = c_.text.substr(key_start, c_.pos - key_start);
      skip_spaces_and_tabs(c_);
      if (key.empty() || c_.at_end() || c_.peek() != '=') {
        return std::unexpected(SceneError::unreadable("a [" + std::string(section.name) +
                                                      "] tag with something in it that is not key=value"));
      }
      ++c_.pos;
      if (section.pairs.size() >= kMaxPairs) return std::unexpected(SceneError::over_limit("a tag with more than 1024 pairs"));
      if (!keys.insert(key).second || godot_meta_kind(key)) {
        return std::unexpected(SceneError::not_yet("a [" + std::string(section.name) + "] tag that says " +
                                                   std::string(key) + " twice, or says a word Tarnel keeps for itself"));
      }
      auto value = TARNEL_TRY(scan_godot_value(c_));
      section.pairs.push_back(Pair{key, std::move(value)});
    }
    ++c_.pos;
    section.text = c_.text.substr(start, c_.pos - start);
    TARNEL_TRY(charge(section.text.size(), kTagCost));
    out_.list.push_back(std::move(section));
    // Names must differ within one section only, so the set starts afresh with each tag.
    names_.clear();
    return {};
  }

  SceneResult<void> line(std::string_view lead) {
    const std::size_t start = c_.pos;
    // A quoted name may hold "=" or a line break, so it is passed over as a string; a bare name
    // ends at the first of either.
    if (c_.peek() == '"') {
      TARNEL_TRY(skip_string(c_));
    } else {
      const std::size_t stop = c_.text.find_first_of("\n=", c_.pos);
      c_.pos = stop == std::string_view::npos ? c_.text.size() : stop;
    }
    SectionLine line;
    line.lead = lead;
    line.name = trim_end(c_.text.substr(start, c_.pos - start));
    skip_spaces_and_tabs(c_);
    if (line.name.empty() || c_.at_end() || c_.peek() != '=') {
      return std::unexpected(SceneError::unreadable("a line that is neither a tag nor name = value"));
    }
    ++c_.pos;
    auto value = TARNEL_TRY(scan_godot_value(c_));
    line.value = std::move(value);
    line.text = c_.text.substr(start, c_.pos - start);
    TARNEL_TRY(charge(line.text.size(), kLineCost));
    // This must come before the use of back() below, which needs a section to exist.
    if (out_.list.empty()) return std::unexpected(SceneError::unreadable("a file that is not a Godot scene or resource"));
    if (!names_.insert(line.name).second) {
      return std::unexpected(SceneError::not_yet("a section that gives " + std::string(line.name) + " twice"));
    }
    if (line.name.starts_with('@')) return std::unexpected(SceneError::not_yet("a property whose name begins with @"));
    out_.list.back().lines.push_back(std::move(line));
    return {};
  }

  Cursor c_;
  std::size_t most_places_;
  Sections out_;
  std::unordered_set<std::string_view> names_;  // of the last section's lines
  std::uint64_t budget_ = kReadBudget;
};

}  // namespace

SceneResult<Sections> split_sections(std::string_view text) {
  return Splitter(text, std::numeric_limits<std::size_t>::max()).run();
}

std::optional<Section> first_tag_alone(std::string_view text) {
  auto first = Splitter(text, 1).run();
  // A line in first place has already failed for want of a section, so an empty list here means
  // that the text held no place at all.
  if (!first || first->list.empty()) return std::nullopt;
  return std::move(first->list.front());
}

std::optional<std::size_t> load_steps_position(const std::vector<Pair>& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].key == "load_steps") return i;
  }
  return std::nullopt;
}

// The result points into the section's own pairs, so it lasts only while they stay unchanged; null
// means no such key.
const Found* pair_value(const Section& section, std::string_view key) {
  for (const Pair& p : section.pairs) {
    if (p.key == key) return &p.value;
  }
  return nullptr;
}

}  // namespace tarnel::scene::godot
