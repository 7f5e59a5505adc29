#include "app/ui/kit.h"

#include <algorithm>
#include <cmath>

namespace tarnel::app::ui {

Element spinner(std::string id) { return box(std::move(id)).cls("spinner"); }

Element progress_bar(std::string id, double percent) {
  const double held = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  const std::string fill_id = id + "-fill";
  return box(std::move(id), {box(fill_id).cls("progress-fill").attr("width", std::to_string(std::lround(held)))})
      .cls("progress")
      .attr("label", std::to_string(std::lround(held)) + "%");
}

Element checkbox(std::string id, std::string label, bool checked) {
  return button(std::move(id), (checked ? "☑ " : "☐ ") + std::move(label)).cls(checked ? "checkbox checked" : "checkbox");
}

Element toggle_group(std::string id, const std::vector<Toggle>& toggles, std::size_t chosen) {
  Element group = row(std::move(id)).cls("row toggles");
  for (std::size_t i = 0; i < toggles.size(); ++i) {
    group.child(button(toggles[i].id, toggles[i].label).cls(i == chosen ? "toggle chosen" : "toggle"));
  }
  return group;
}

}  // namespace tarnel::app::ui
