#pragma once
// The ship dialog's body: the name the work ships under, the look-over
// when an agent made the work, the choice to release a build after it,
// and "Not now" beside "Ship it".

#include <optional>
#include <string>

#include "app/ui/element.h"

namespace tarnel::app::dialogs {

struct ShipFacts {
  std::string ship_message{};
  std::string placeholder{};
  std::string channel{};
  bool release_too = false;
  bool release_setting = false;  // the project says how the game is built
  std::optional<ui::Element> look_over{};
  bool may_ship = true;
};

ui::Element ship_question(ShipFacts facts);

// A row of buttons aligned to the right.
ui::Element button_row(std::string id, std::vector<ui::Element> buttons);
// The labelled field and the faint note under an input or a choice.
ui::Element labelled_field(std::string id, std::string label, std::vector<ui::Element> content);
ui::Element faint_note(std::string id, std::string words);

}  // namespace tarnel::app::dialogs
