// The openers of SetUp and Account: the set-up panel and the account dialog.
#include "app/window/companion.h"
#include "app/window/open_account_dialog.h"

namespace tarnel::app::window {

bool Companion::open_account_view(const Opening& opening) {
  if (open_account_dialog(*this, opening)) return true;
  if (opening.dialog != Opening::Dialog::SetUp) return false;
  if (set_up_) set_up_->open_from_menu();
  return true;
}

}  // namespace tarnel::app::window
