/*
 * Two constant tables hold the keyboard shortcuts: one gives the actions their names and
 * descriptions, the other ties keystrokes to actions within a context. Lookups walk them in order
 * and compare text exactly. A key event has to be spelled out by keystroke_of before bound can
 * match it.
 */
#include "app/window/keys.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnel::app::window::keys {

namespace {

constexpr std::array<Named, 6> kActions{{
    {Action::Save, "tarnel::Save", "Saves, as the Save button does."},
    {Action::NewGame, "tarnel::NewGame", "Asks what a new game is called, and makes it."},
    {Action::ShipWork, "tarnel::ShipWork", "Asks to ship, as the Ship to everyone button does."},
    {Action::GetLatest, "tarnel::GetLatest", "Brings in what has shipped, as the Get the latest button does."},
    {Action::LookAgain, "tarnel::LookAgain", "Looks at the game's folder again."},
    {Action::OpenFolder, "tarnel::OpenFolder", "Asks for a game's folder to open."},
}};

// Order matters where an action has two keystrokes: keystroke_for stops at the first, so LookAgain
// is shown as "ctrl-r", not "f5".
constexpr std::array<Binding, 7> kBindings{{
    {"ctrl-s", Action::Save, kContext},
    {"ctrl-shift-s", Action::ShipWork, kContext},
    {"ctrl-shift-l", Action::GetLatest, kContext},
    {"ctrl-r", Action::LookAgain, kContext},
    {"f5", Action::LookAgain, kContext},
    {"ctrl-o", Action::OpenFolder, kContext},
    {"ctrl-n", Action::NewGame, kContext},
}};

}  // namespace

std::span<const Named> actions() { return kActions; }

std::optional<Action> build(std::string_view name, const Json&) {
  for (const auto& named : kActions) {
    if (named.name == name) return named.action;
  }
  return std::nullopt;
}

std::span<const Binding> bindings() { return kBindings; }

std::optional<Action> bound(std::string_view keystroke, std::string_view context) {
  for (const auto& binding : kBindings) {
    if (binding.keystroke == keystroke && binding.context == context) return binding.action;
  }
  return std::nullopt;
}

std::string_view keystroke_for(Action action) {
  for (const auto& binding : kBindings) {
    if (binding.action == action) return binding.keystroke;
  }
  return {};
}

// Modifiers go in the order ctrl, alt, shift and the value is lowered, as the table spells them:
// control and shift with "S" give "ctrl-shift-s".
std::string keystroke_of(const ui::Event& event) {
  std::string out;
  if (event.control) out += "ctrl-";
  if (event.alt) out += "alt-";
  if (event.shift) out += "shift-";
  for (char c : event.value) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string bound_list() {
  // kQuit is not in kBindings, so it is put in front here: "ctrl-q ctrl-s ctrl-shift-s" and so on.
  std::string out(kQuit);
  for (const auto& binding : kBindings) {
    out += ' ';
    out += binding.keystroke;
  }
  return out;
}

}  // namespace tarnel::app::window::keys
