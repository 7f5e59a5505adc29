// The openers of FileHistory and Clash: the file history and clash dialogs,
// both showing the window's previews.
#include "app/views/files/clash_view.h"
#include "app/views/files/file_view.h"
#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_file_view(const Opening& opening) {
  if (opening.dialog == Opening::Dialog::FileHistory) {
    if (state_.folder) {
      show_view(views::files::FileView::make(host_, *previews_, *state_.folder, opening.path,
                                             opening.version));
    }
    return true;
  }
  if (opening.dialog == Opening::Dialog::Clash) {
    if (state_.folder && state_.look && opening.row < state_.look->clashes.size()) {
      show_view(views::files::ClashView::make(host_, *previews_, *state_.folder,
                                              state_.look->clashes[opening.row], opening.row));
    }
    return true;
  }
  return false;
}

}  // namespace tarnel::app::window
