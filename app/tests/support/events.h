#pragma once
// The page's events as the window's tests hand them in.

#include <string>

#include "app/ui/screen.h"

namespace tarnel::app::events {

inline ui::Event click(std::string id) {
  return ui::Event{ui::Event::Type::Click, std::move(id), "", false, false, false};
}
inline ui::Event typed(std::string id, std::string value) {
  return ui::Event{ui::Event::Type::Input, std::move(id), std::move(value), false, false, false};
}
// A key pressed in the element `id` (empty: the page), by its name.
inline ui::Event key(std::string id, std::string name, bool control = false, bool shift = false) {
  return ui::Event{ui::Event::Type::Key, std::move(id), std::move(name), control, shift, false};
}

}  // namespace tarnel::app::events
