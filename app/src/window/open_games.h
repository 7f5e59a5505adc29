#pragma once
// The game dialogs' openers, one a kind, each in the file of its dialogs.
// Each gives true when it opened its kind, or rightly refused it.

#include "app/window/opener.h"

namespace tarnel::app::window {

class Companion;

bool open_new_game(Companion& window, const Opening& opening);
bool open_adopt_game(Companion& window, const Opening& opening);

}  // namespace tarnel::app::window
