#pragma once
// Three-way merge of texts, line by line: takes every change only one side
// made, takes a change both sides made identically once, and marks as a
// clash only the lines where the two sides' changes really differ.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnel::tree::conflict {

namespace part {
struct Ours {
  std::size_t ours_start, ours_end;
  friend bool operator==(const Ours&, const Ours&) = default;
};
struct Theirs {
  std::size_t theirs_start, theirs_end;
  friend bool operator==(const Theirs&, const Theirs&) = default;
};
// base_start is where the clashing stretch began in the base.
struct Clash {
  std::size_t base_start, ours_start, ours_end, theirs_start, theirs_end;
  friend bool operator==(const Clash&, const Clash&) = default;
};
}  // namespace part

using Part = std::variant<part::Ours, part::Theirs, part::Clash>;

enum class RenderMode : int { TakeOurs = 0, TakeTheirs = 1, Markers = 2 };

struct TextMerge {
  std::vector<std::string> base;
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  std::vector<Part> parts;

  bool has_clash() const;
  // The merged text, or nothing when a clash is left.
  std::optional<std::string> clean() const;
  std::string render(RenderMode mode, std::string_view first_label,
                     std::string_view second_label) const;
};

// Nothing when any of the three holds a byte 0 or is not valid UTF-8.
std::optional<TextMerge> merge_text(std::string_view base, std::string_view ours,
                                    std::string_view theirs);

// A text's lines: cut after every "\n", each keeping its ending; the last
// may lack one; an empty text has none.
std::vector<std::string> lines(std::string_view text);

}  // namespace tarnel::tree::conflict
