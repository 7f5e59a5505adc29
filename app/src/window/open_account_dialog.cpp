// The account dialog over the window, speaking to the server of the open
// game, else to the one this computer is signed in to.
#include "app/window/open_account_dialog.h"

#include "app/server/addresses.h"
#include "app/views/account_view/account.h"
#include "app/views/home/from_set_up.h"
#include "app/window/companion.h"

namespace tarnel::app::window {

bool open_account_dialog(Companion& window, const Opening& opening) {
  if (opening.dialog != Opening::Dialog::Account) return false;
  window.show_view(views::account_view::AccountView::make(window.host(), views::home::side_of(window.set_up()),
                                                     server::named(window.folder())));
  return true;
}

}  // namespace tarnel::app::window
