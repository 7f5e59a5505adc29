#pragma once
// The block of said lines: each line marked by its first character.

#include <optional>
#include <string>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::window {

// How a said line is shown: its mark (none for an unmarked line) and words.
struct Marked {
  enum class Mark { None, Done, Failed, Warning, Info };
  Mark mark = Mark::None;
  std::string words;
  friend bool operator==(const Marked&, const Marked&) = default;
};
Marked marked(std::string_view line);

// The texts split at their line breaks, one row per line, in order.
ui::Element notice_card(const std::string& id, const std::vector<std::string>& texts);

// `element` with a plain tooltip "Made with <agent>"; unchanged when no
// agent is named.
ui::Element made_with(ui::Element element, const std::optional<std::string>& agent);

}  // namespace tarnel::app::window
