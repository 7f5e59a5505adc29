#pragma once
// The desktop's own ways of showing a file and holding copied text, for
// the window's openers. The GTK forms are in `window.cpp`; tests give
// their own through `Companion::Hooks`.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnel::app::window {

// What to show for a game-relative path: the path itself when it exists
// (to be revealed in the file manager), else the nearest existing folder
// above it inside the game (to be opened), else nothing.
struct Shown {
  std::filesystem::path path;
  bool reveal = false;  // select it in its folder, rather than open it
};
std::optional<Shown> shown(const std::filesystem::path& game, std::string_view relative);

// Reveals through org.freedesktop.FileManager1 on the session bus, else
// opens the folder that holds the path; false when neither worked.
bool reveal(const std::filesystem::path& path);
// Opens a folder in the file manager.
bool open_folder(const std::filesystem::path& folder);
// Opens a web address in the person's browser. The address is built from
// what the game's server says, so only http and https are opened: another
// scheme could name a local file or a program's handler.
bool open_web_address(std::string_view address);
// Puts text on the desktop's clipboard.
void copy_text(std::string_view text);

}  // namespace tarnel::app::window
