#pragma once
// The frames of the dialogs the main window opens over itself: each one's
// title, width and whether it may be dismissed, as the builders read them
// afresh at every frame.

#include <string>
#include <string_view>

namespace tarnel::app::dialogs {

enum class Dialog {
  Adopt, Clash, Ship, HoldScene, Team, Mirror, Account, Release, NewGame, Join, Leaving, Move, FileHistory, Play
};

// The part of a path after its last "/" (the whole path when it has none).
std::string_view last_path_part(std::string_view path);

// What a title depends on besides the dialog: the file it is about, and
// the game's team for the team dialog.
struct TitleFacts {
  std::string_view file{};
  std::string_view team{};
  bool has_file = false;
};
// The title in the current locale; the leaving dialog's is its own
// (`leave_title`).
std::string title_of(Dialog dialog, const TitleFacts& facts = {});

struct WidthFacts {
  int window_width = 0;  // the window's content width
  bool wide = false;     // the ship dialog shows a look-over
  bool previewed = false;  // clash and file dialogs: the file gets a preview
};
int width_of(Dialog dialog, const WidthFacts& facts = {});

// The five game dialogs may not be dismissed while their view works, and
// Enter never closes them.
bool is_game_dialog(Dialog dialog);
bool closable(Dialog dialog, bool view_busy);

}  // namespace tarnel::app::dialogs
