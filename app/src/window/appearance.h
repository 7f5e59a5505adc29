#pragma once
// The window follows the desktop's light or dark appearance as the
// desktop portal tells it, at once and whenever it changes; and the lines
// that moving or making a game said, as the invitation keeps them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::app::window {

// The portal's "color-scheme": 1 asks for dark, 2 for light; 0 (no
// preference) and anything else leave the theme as it is.
std::optional<bool> prefers_dark(std::uint32_t color_scheme);

// Reads the appearance from the session bus's desktop portal without
// waiting for it, and keeps following it while the program runs. With no
// bus or no portal, the theme stays as GTK chose it.
void follow_desktop();

// The lines kept with a new game's invitation: a move leaves out the
// command-line forms of joining and inviting, a new or adopted game those
// of inviting only.
enum class Invited { Moved, Made };
std::vector<std::string> invitation_lines(const std::vector<std::string>& said, Invited how);

}  // namespace tarnel::app::window
