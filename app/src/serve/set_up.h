#pragma once
// The set-up panel of the served window. It runs the computer's own calls
// (in the served home), but a sign-in page goes to the browser seam, and on
// to a browser only when TARNEL_BROWSER names one: the served page is a
// test mode and never starts the system's browser. Its events, like every
// other, reach it only with the served page's token.

#include "app/serve/seams.h"
#include "app/views/setup/calls.h"

namespace tarnel::app::serve {

views::setup::Calls set_up_calls(Seams& seams);

}  // namespace tarnel::app::serve
