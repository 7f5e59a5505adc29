// Opening a dialog over the window. The ship, mirror and release dialogs
// have their openers; the others come with their views, and until then
// asking for one is only noted, and the welcome says the two it offers are
// not here yet.
#include "app/messages/messages.h"
#include "app/window/companion.h"

namespace tarnel::app::window {

using messages::word;

void Companion::open_dialog(Opening opening) {
  switch (opening.dialog) {
    case Opening::Dialog::Ship: return ask_to_ship(opening.release_too);
    case Opening::Dialog::Mirror: return mirror();
    case Opening::Dialog::Release: return release();
    default: break;
  }
  dialogs_asked_.push_back(opening);
  if (!state_.folder && (opening.dialog == Opening::Dialog::JoinGame || opening.dialog == Opening::Dialog::NewGame)) {
    note_ = word(opening.dialog == Opening::Dialog::JoinGame ? "common.join" : "common.new_game") +
            " is not in this window yet.";
  }
  redraw();
}

}  // namespace tarnel::app::window
