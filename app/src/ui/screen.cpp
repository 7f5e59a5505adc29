#include "app/ui/screen.h"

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
  } else if (name == "input" || name == "key") {
    event.type = name == "input" ? Event::Type::Input : Event::Type::Key;
    const Json* value = parsed->get("value");
    if (!value || !value->as_str()) return std::nullopt;
    event.value = std::string(*value->as_str());
    if (const Json* control = parsed->get("control"); control && control->if_bool()) {
      event.control = *control->if_bool();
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
