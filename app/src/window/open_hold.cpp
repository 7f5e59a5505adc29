// The openers of HoldScene, Team and Invite: holding parts of a scene and the team.
#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_hold_view(const Opening&) { return false; }

}  // namespace tarnel::app::window
