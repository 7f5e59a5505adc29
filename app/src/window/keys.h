#pragma once
// The window's six actions that the keyboard reaches as well as buttons,
// and the keystrokes bound to them in the key context "Tarnel". Where the
// desktop's menus use the command key, this one uses control.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/ui/screen.h"
#include "json/json.h"

namespace tarnel::app::window::keys {

enum class Action { Save, ShipWork, GetLatest, LookAgain, OpenFolder, NewGame };

inline constexpr std::string_view kContext = "Tarnel";

struct Named {
  Action action;
  std::string_view name;         // "tarnel::Save"
  std::string_view description;  // one sentence, for the list of known actions
};
std::span<const Named> actions();

// The action a keymap entry names. Its arguments mean nothing to these
// unit actions, so any are accepted and dropped.
std::optional<Action> build(std::string_view name, const Json& arguments);

struct Binding {
  std::string_view keystroke;  // "ctrl-shift-s"
  Action action;
  std::string_view context;
};
// All seven, in the order they are bound.
std::span<const Binding> bindings();

// The action a keystroke is bound to in a context, if any.
std::optional<Action> bound(std::string_view keystroke, std::string_view context = kContext);
// The first keystroke bound to an action, for its tooltips.
std::string_view keystroke_for(Action action);
// The keystroke a key event makes: "ctrl-shift-s", "f5", "enter".
std::string keystroke_of(const ui::Event& event);
// The window also quits from the keyboard.
inline constexpr std::string_view kQuit = "ctrl-q";
// Every keystroke the page keeps from the web view, space-separated.
std::string bound_list();

}  // namespace tarnel::app::window::keys
