// The openers of SetUp and Account: the set-up panel and the account dialog.
#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_account_view(const Opening&) { return false; }

}  // namespace tarnel::app::window
