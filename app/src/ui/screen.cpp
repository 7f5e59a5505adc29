#include "app/ui/screen.h"

#include <algorithm>

namespace tarnel::app::ui {

std::optional<Event> read_event(std::string_view message) {
  auto parsed = Json::parse(message);
  if (!parsed || !parsed->if_object()) return std::nullopt;
  const Json* type = parsed->get("type");
  const Json* id = parsed->get("id");
  if (!type || !type->as_str() || !id || !id->as_str()) return std::nullopt;
  Event event;
  event.id = std::string(*id->as_str());
  const std::string_view name = *type->as_str();
  if (name == "click") {
    event.type = Event::Type::Click;
  } else if (name == "input" || name == "key" || name == "resize") {
    event.type = name == "input" ? Event::Type::Input : name == "key" ? Event::Type::Key : Event::Type::Resize;
    const Json* value = parsed->get("value");
    if (!value || !value->as_str()) return std::nullopt;
    event.value = std::string(*value->as_str());
    // A width is digits only, and few of them.
    if (event.type == Event::Type::Resize &&
        (event.value.empty() || event.value.size() > 6 ||
         !std::ranges::all_of(event.value, [](char c) { return c >= '0' && c <= '9'; }))) {
      return std::nullopt;
    }
    for (auto [name, held] : {std::pair{"control", &event.control}, {"shift", &event.shift}, {"alt", &event.alt}}) {
      if (const Json* flag = parsed->get(name); flag && flag->if_bool()) *held = *flag->if_bool();
    }
  } else {
    return std::nullopt;
  }
  return event;
}

std::optional<std::vector<Patch>> Screen::show(Element tree) {
  if (!repeated_ids(tree).empty()) return std::nullopt;
  auto patches = diff(shown_ ? &*shown_ : nullptr, tree);
  shown_ = std::move(tree);
  return patches;
}

}  // namespace tarnel::app::ui
