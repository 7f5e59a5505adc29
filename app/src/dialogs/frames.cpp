/*
 * Maps a dialog value to the text and numbers of its frame with plain switches over the enum,
 * keeping no state between calls. Titles that concern a file go through last_path_part, and the
 * other variable parts come from the facts structs. Dismissal combines is_game_dialog with the
 * caller's busy flag.
 */
#include "app/dialogs/frames.h"

#include <algorithm>

#include "app/messages/messages.h"

namespace tarnel::app::dialogs {

using messages::word;

// The result is a view into the caller's text and must not outlive it. "a/b.png" gives "b.png",
// and a path ending in "/" gives an empty view.
std::string_view last_path_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string title_of(Dialog dialog, const TitleFacts& facts) {
  switch (dialog) {
    case Dialog::Adopt: return word("adopt_game.title");
    case Dialog::Clash:
    case Dialog::FileHistory: return std::string(last_path_part(facts.file));
    case Dialog::Ship: return word("ship.title");
    // The flag has_file picks the text; an empty file name alone does not.
    case Dialog::HoldScene:
      return facts.has_file ? word("hold_scene.title_of", {{"file", std::string(last_path_part(facts.file))}})
                            : word("hold_scene.title");
    case Dialog::Team: return word("roster.title", {{"team", std::string(facts.team)}});
    case Dialog::Mirror: return word("mirror.title");
    case Dialog::Account: return word("account.title");
    case Dialog::Release: return word("release.title");
    case Dialog::NewGame: return word("new_game.title");
    case Dialog::Join: return word("join_game.title");
    case Dialog::Leaving: return {};
    case Dialog::Move: return word("move_game.title");
    case Dialog::Play: return word("play_game.title");
  }
  return {};
}

int width_of(Dialog dialog, const WidthFacts& facts) {
  // Never wider than the window with a margin on each side.
  const int room = facts.window_width - 32;
  switch (dialog) {
    // At a window width of 700 the room is 668, so a wide ship dialog gets 668 instead of 760,
    // while a previewed file keeps its 640.
    case Dialog::Ship: return facts.wide ? std::min(760, room) : 440;
    case Dialog::Clash:
    case Dialog::FileHistory: return std::min(room, facts.previewed ? 640 : 820);
    case Dialog::HoldScene: return 540;
    case Dialog::Team: return 520;
    case Dialog::Leaving: return 360;
    default: return 440;
  }
}

bool is_game_dialog(Dialog dialog) {
  return dialog == Dialog::Adopt || dialog == Dialog::NewGame || dialog == Dialog::Join || dialog == Dialog::Move ||
         dialog == Dialog::Play;
}

bool closable(Dialog dialog, bool view_busy) { return !(is_game_dialog(dialog) && view_busy); }

}  // namespace tarnel::app::dialogs
