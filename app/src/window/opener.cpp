// Opening a dialog over the window. The ship, mirror and release dialogs
// are the window's own; the others are views, each group's opener in a
// file of its own. A kind no opener takes is only noted, and the welcome
// says the two it offers are not here yet.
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
  const bool opened =
      open_file_view(opening) || open_hold_view(opening) || open_account_view(opening) || open_game_view(opening);
  dialogs_asked_.push_back(opening);
  if (!opened && !state_.folder &&
      (opening.dialog == Opening::Dialog::JoinGame || opening.dialog == Opening::Dialog::NewGame)) {
    note_ = word(opening.dialog == Opening::Dialog::JoinGame ? "common.join" : "common.new_game") +
            " is not in this window yet.";
  }
  redraw();
}

}  // namespace tarnel::app::window
