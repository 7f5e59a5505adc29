// Opening a dialog over the window. The ship, mirror and release dialogs
// are the window's own; the others are views, each group's opener in a
// file of its own, which opens its dialog only when its rule lets it.
#include "app/window/companion.h"

namespace tarnel::app::window {

void Companion::open_dialog(Opening opening) {
  switch (opening.dialog) {
    case Opening::Dialog::Ship: return ask_to_ship(opening.release_too);
    case Opening::Dialog::Mirror: return mirror();
    case Opening::Dialog::Release: return release();
    default: break;
  }
  (void)(open_file_view(opening) || open_hold_view(opening) || open_account_view(opening) || open_game_view(opening));
  dialogs_asked_.push_back(opening);
  redraw();
}

}  // namespace tarnel::app::window
