// The window's root and its title bar: the logo mark, the open game with
// the games menu under it, and who works here. The menu is drawn with the
// frame that draws its button, so it shows the state of that frame.
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/window/companion.h"
#include "app/words/words.h"

namespace tarnel::app::window {

using messages::word;
namespace fs = std::filesystem;

namespace {

// Room for the system's window buttons at the title bar's left; the
// desktop here keeps its own decorations around the window.
constexpr int kInset = 0;
// From this width up the name stands beside the avatar: at 460 it is drawn, at 459 the avatar
// stands alone.
constexpr int kWideTitleBar = 460;

// A folder written with or without a trailing separator is the same one.
fs::path as_compared(const fs::path& folder) {
  // Works on the spelling alone and never asks the disk, so a symbolic link and its target stay
  // different. "/a/b/../c/" is normalised to "/a/c/" and the loop then strips it to "/a/c"; the
  // size check keeps the root "/" from becoming an empty path.
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

}  // namespace

// Without an open folder the middle holds just the product name, since draw_games() needs a
// folder. The right-hand part waits for a look that came back with a name.
ui::Element Companion::draw_header() const {
  ui::Element bar = ui::row("title-bar").cls("row title-bar");
  bar.child(ui::box("logo", {ui::icon("logo-mark", "tarnel")}).cls("logo-mark"));
  if (!state_.folder) {
    bar.child(ui::box("header-middle", {ui::text("title", "Tarnel").cls("product")}).cls("header-middle"));
  } else {
    bar.child(ui::box("header-middle", {draw_games()}).cls("header-middle"));
  }
  if (state_.look && !state_.look->name.empty()) {
    ui::Element who = ui::row("who", {draw_avatar()}).cls("row who");
    if (width_ >= kInset + kWideTitleBar) who.child(ui::text("me-name", state_.look->name).cls("muted nowrap"));
    bar.child(std::move(who));
  }
  return bar;
}

// Needs an open folder, which it dereferences unchecked; draw_header() calls it only when there is
// one. Besides building the element it fills listeners_, keyed by entry id, so an entry and its
// listener must be given the same id.
ui::Element Companion::draw_games() const {
  const fs::path& folder = *state_.folder;
  const std::string name = games::name(folder);
  ui::Element button =
      ui::button("games", "")
          .attr("label", word("header.games", {{"game", name}}))
          .cls("games")
          .child(ui::row("games-words", {ui::text("games-name", name).cls("game-name"),
                                         ui::icon("games-chevron", "chevrons-up-down").cls("faint small")})
                     .cls("row games-words"));

  // Taken once, so all entries of this menu agree. It disables those that would switch, make,
  // join, open or forget a game; entries that merely open a dialog or a page stay usable during
  // work.
  const bool idle = free();
  const bool hosted = state_.hosted;
  std::vector<ui::MenuEntry> entries;
  const auto listed = games_.listed();
  if (!listed.empty()) {
    entries.push_back(ui::menu_label("games-here", word("header.games_here")));
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const fs::path& game = listed[i];
      // The line under a game's name is its parent folder, which tells apart two games of the same
      // name. A path with no parent, or a root, whose parent is itself, shows its own path
      // instead.
      const fs::path parent = game.has_parent_path() && game.parent_path() != game ? game.parent_path() : game;
      const std::string id = "game-" + std::to_string(i);
      // Both sides go through as_compared(), so "/games/a/" in the list is still ticked when
      // "/games/a" is open.
      entries.push_back({.id = id, .text = games::name(game), .checked = as_compared(game) == as_compared(folder),
                         .disabled = !idle, .below = games::short_name(parent)});
      // The path is captured by value because the list is local and gone by the time of a click.
      // The index in the id holds for this drawing only, which is enough as the listeners are
      // rebuilt with it.
      listeners_[id] = [me = listener_self(), game] { me->switch_to(game); };
    }
    entries.push_back(ui::menu_separator("games-end"));
  }
  // Adds an entry and its listener under one id. The id is copied into the entry, not moved,
  // because it is still needed as the key afterwards.
  auto entry = [&](std::string id, const char* key, std::string icon, std::string_view keystroke, bool disabled,
                   std::function<void()> click) {
    entries.push_back({.id = id, .text = word(key), .icon = std::move(icon), .keystroke = std::string(keystroke),
                       .disabled = disabled});
    listeners_[id] = std::move(click);
  };
  entry("new-game", "header.new_game", "plus", keys::keystroke_for(keys::Action::NewGame), !idle, [me = listener_self()] { me->new_game(); });
  entry("join", "header.join", "link", {}, !idle, [me = listener_self()] { me->join_game(); });
  entry("open-folder", "header.open_folder", "folder-open", keys::keystroke_for(keys::Action::OpenFolder), !idle,
        [me = listener_self()] { me->pick_game_folder(); });
  entry("play", "header.play", "play", {}, false, [me = listener_self()] { me->open_dialog({Opening::Dialog::PlayGame}); });
  entries.push_back(ui::menu_separator("games-actions"));
  // The body has sections named "team", "move" and "engine-cache"; the
  // entries that lead to them keep ids of their own.
  if (hosted) entry("menu-team", "header.team", "users", {}, false, [me = listener_self()] { me->open_dialog({Opening::Dialog::Team}); });
  entry("show-folder", "header.show_folder", "folder", {}, false, [me = listener_self()] { me->show_game_folder(); });
  if (state_.github_page) {
    // The page's address is copied too: a later look may replace or clear the one in the state
    // before the click.
    entry("open-on-github", "header.on_github", "github", {}, false, [me = listener_self(), page = *state_.github_page] { me->open_address(page); });
  }
  // A hosted game gets invitations, the gutter switch and the mirror; any other game is offered
  // the move instead, once a look has succeeded and no work is in the way.
  if (hosted) {
    entry("invite", "header.invite", "link", {}, false, [me = listener_self()] { me->open_dialog({Opening::Dialog::Invite}); });
    entries.push_back({.id = "gutter", .text = word("header.gutter"), .checked = state_.releases.gutter});
    listeners_["gutter"] = [me = listener_self()] { me->toggle_gutter(); };
    entry("mirror", "header.mirror", "git-branch", {}, false, [me = listener_self()] { me->mirror(); });
  } else if (idle && state_.look) {
    entry("menu-move", "header.move", "earth", {}, false, [me = listener_self()] { me->open_dialog({Opening::Dialog::MoveGame}); });
  }
  if (state_.look) {
    // Ticked only while the run goes on: a run that ended may stay in the state until its card is
    // put away, and then the entry is unticked.
    entries.push_back({.id = "menu-engine-cache", .text = word("header.engine_cache"),
                       .checked = state_.cache && !state_.cache->ended});
    listeners_["menu-engine-cache"] = [me = listener_self()] { me->toggle_cache_entry(); };
  }
  if (games_.knows(folder)) entry("forget", "header.forget", "list-x", {}, !idle, [me = listener_self()] { me->forget_game(); });
  entries.push_back(ui::menu_separator("games-computer"));
  entries.push_back({.id = "mute", .text = word("header.mute"), .checked = services_.mute && services_.mute->muted});
  listeners_["mute"] = [me = listener_self()] { me->toggle_mute(); };
  entry("set-up", "header.set_up", "laptop", {}, false, [me = listener_self()] { me->open_dialog({Opening::Dialog::SetUp}); });
  // The account's name comes with the set-up view; until then the entry
  // offers the account.
  entry("signed-in-as", "header.account", "user", {}, false, [me = listener_self()] { me->open_dialog({Opening::Dialog::Account}); });
  return ui::dropdown("games-area", std::move(button), ui::menu("games-menu", entries, "games-menu"));
}

ui::Element Companion::render() {
  // Must come before the drawing, which registers listeners anew. Clearing later would leave the
  // drawn menu dead, and not clearing would keep listeners for entries no longer drawn.
  listeners_.clear();
  ui::Element root = ui::column("companion", {draw_header(), draw_body(width_ >= kWide), draw_footer()}).cls("companion");
  root.attr("context", std::string(keys::kContext)).attr("bound", keys::bound_list());
  return with_dialogs(std::move(root));
}

}  // namespace tarnel::app::window
