#pragma once
// The widget kit's small pieces that dialogs use: spinners, progress
// bars, check boxes and toggle groups, as ordinary elements with ids.

#include <cstddef>
#include <string>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::ui {

// Turning, while something runs.
Element spinner(std::string id);
// A bar filled to `percent`, kept within 0 to 100.
Element progress_bar(std::string id, double percent);

// A box that can be ticked; a click on it is a click on `id`.
Element checkbox(std::string id, std::string label, bool checked);

struct Toggle {
  std::string id;
  std::string label;
};
// Buttons of which one is chosen; a click on one is a click on its id.
Element toggle_group(std::string id, const std::vector<Toggle>& toggles, std::size_t chosen);

}  // namespace tarnel::app::ui
