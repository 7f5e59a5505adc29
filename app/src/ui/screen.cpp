/*
 * Checks the messages the page posts before they become events, and works out the patches that
 * bring the page to a new element tree. On the way in, read_event drops a message that lacks a
 * needed field, and scroll_place later splits a value it let through. On the way out, the tree
 * shown and its set of ids move on together, or not at all when the new tree is refused.
 */
#include "app/ui/screen.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::app::ui {

namespace {

// Eight digits at most keep each number within an int for scroll_place. A second comma lands in
// the right-hand part and fails the digit check, so "1,2,3" is refused.
bool scroll_value(std::string_view value) {
  const auto comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 8 && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(value.substr(0, comma)) && digits(value.substr(comma + 1));
}

}  // namespace

std::pair<int, int> scroll_place(std::string_view value) {
  const auto comma = value.find(',');
  return {std::atoi(std::string(value.substr(0, comma)).c_str()), std::atoi(std::string(value.substr(comma + 1)).c_str())};
}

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
  } else if (name == "input" || name == "key" || name == "resize" || name == "scroll") {
    event.type = name == "input"    ? Event::Type::Input
                 : name == "key"    ? Event::Type::Key
                 : name == "resize" ? Event::Type::Resize
                                    : Event::Type::Scroll;
    const Json* value = parsed->get("value");
    if (!value || !value->as_str()) return std::nullopt;
    event.value = std::string(*value->as_str());
    // A width is digits only, and few of them.
    if (event.type == Event::Type::Resize &&
        (event.value.empty() || event.value.size() > 6 ||
         !std::ranges::all_of(event.value, [](char c) { return c >= '0' && c <= '9'; }))) {
      return std::nullopt;
    }
    // An offset and a height: two short runs of digits around one comma.
    if (event.type == Event::Type::Scroll && !scroll_value(event.value)) return std::nullopt;
    // A flag that is missing or not a boolean leaves the default of false.
    for (auto [name, held] : {std::pair{"control", &event.control}, {"shift", &event.shift}, {"alt", &event.alt}}) {
      if (const Json* flag = parsed->get(name); flag && flag->if_bool()) *held = *flag->if_bool();
    }
  } else {
    return std::nullopt;
  }
  return event;
}

std::optional<std::vector<Patch>> Screen::show(Element tree) {
  IdChanges changes;
  auto patches = diff(shown_ ? &*shown_ : nullptr, tree, &changes);
  if (changes.repeated || !count_ids(changes)) return std::nullopt;
  shown_ = std::move(tree);
  return patches;
}

void Screen::forget() {
  // With the old ids kept, the next full tree would be refused as repeating them.
  shown_.reset();
  ids_.clear();
}

bool Screen::count_ids(const IdChanges& changes) {
  const auto drop = [&](std::string_view id) {
    if (auto found = ids_.find(id); found != ids_.end()) ids_.erase(found);
  };
  // Removed ids go first, so that an id may leave one place and turn up in another within one
  // frame.
  for (const auto id : changes.removed) drop(id);
  for (std::size_t i = 0; i < changes.made.size(); ++i) {
    // With removed {a}, made {b, c} and c already held: a goes, b is added, c fails at i = 1. The
    // undo then drops only b, as c was there before, and puts a back.
    if (ids_.emplace(changes.made[i]).second) continue;
    // Put the ids back as the page still holds them.
    for (std::size_t undo = 0; undo < i; ++undo) drop(changes.made[undo]);
    for (const auto id : changes.removed) ids_.emplace(id);
    return false;
  }
  return true;
}

}  // namespace tarnel::app::ui
