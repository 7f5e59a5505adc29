// Opening a dialog over the window. The dialogs themselves have a home of
// their own; until one is drawn for a kind, asking for it is only noted,
// and the welcome says the two it offers are not here yet.
#include "app/messages/messages.h"
#include "app/window/companion.h"

namespace tarnel::app::window {

using messages::word;

void Companion::open_dialog(Opening opening) {
  dialogs_asked_.push_back(opening);
  if (!state_.folder && (opening.dialog == Opening::Dialog::JoinGame || opening.dialog == Opening::Dialog::NewGame)) {
    note_ = word(opening.dialog == Opening::Dialog::JoinGame ? "common.join" : "common.new_game") +
            " is not in this window yet.";
  }
  redraw();
}

}  // namespace tarnel::app::window
