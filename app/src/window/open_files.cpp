// The openers of FileHistory and Clash: the file history and clash dialogs.
#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_file_view(const Opening&) { return false; }

}  // namespace tarnel::app::window
