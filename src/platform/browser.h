#pragma once
// Opening an address in the user's web browser, for the sign-in page.

#include <string>
#include <string_view>

namespace tarnel::platform {

// "TARNEL_BROWSER" when set and not empty, else the platform's opener
// ("/usr/bin/open" on macOS, "xdg-open" elsewhere).
std::string browser_program();

// Starts the browser program with `address` as its only argument, with
// standard input, output and error on the null device, and does not wait
// for it. Tells whether it could be started.
bool open_in_browser(std::string_view address);

}  // namespace tarnel::platform
