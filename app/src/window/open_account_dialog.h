#pragma once
// The account dialog's opener; true when it opened its kind.

#include "app/window/opener.h"

namespace tarnel::app::window {

class Companion;

bool open_account_dialog(Companion& window, const Opening& opening);

}  // namespace tarnel::app::window
