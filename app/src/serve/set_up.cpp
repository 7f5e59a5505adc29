#include "app/serve/set_up.h"

#include "account/browser_sign_in.h"
#include "app/setup/settings.h"

namespace tarnel::app::serve {

views::setup::Calls set_up_calls(Seams& seams) {
  views::setup::Calls calls;
  // Called off the UI thread, from the sign-in's own work; the seams lock.
  calls.open_page = [&seams](const std::string& page) {
    seams.opened(page);
    if (!app::setup::env_text("TARNEL_BROWSER")) return true;
    return account::open_browser(page);
  };
  return calls;
}

}  // namespace tarnel::app::serve
