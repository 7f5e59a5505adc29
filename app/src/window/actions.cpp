// The window's operations that its buttons, menus and keystrokes share,
// the six keyboard actions with their guards, and the clicks of the
// frame's own elements.
#include "app/messages/messages.h"
#include "app/window/companion.h"
#include "text/text.h"

namespace tarnel::app::window {

void Companion::act(keys::Action action) {
  const verbs::Status* look = state_.look ? &*state_.look : nullptr;
  switch (action) {
    case keys::Action::Save:
      // A clash being settled is saved from its own section's button.
      if (look && !look->clashes.empty()) return save("save-clash");
      if (look && look->title) save("save");
      return;
    case keys::Action::ShipWork:
      if (state_.connected && look && look->title) ask_to_ship(false);
      return;
    case keys::Action::GetLatest:
      if (state_.connected && look && look->clashes.empty() && !look->behind.empty()) {
        run_in_turn("catch-up", {work::GettingLatest{}});
      }
      return;
    case keys::Action::LookAgain:
      return run_in_turn("look", {work::Looking{}});
    case keys::Action::OpenFolder:
      if (free()) pick_game_folder();
      return;
    case keys::Action::NewGame:
      return new_game();
  }
}

void Companion::save(const std::string& asked_by) {
  work::Saving saving;
  saving.message = std::string(text::trim(state_.inputs.save_message));
  run_in_turn(asked_by, {std::move(saving)});
}

void Companion::pick_game_folder() {
  if (hooks_.pick_folder) hooks_.pick_folder();
}

void Companion::new_game() {
  if (free()) open_dialog({Opening::Dialog::NewGame});
}

void Companion::join_game() {
  open_dialog({Opening::Dialog::JoinGame});
}

void Companion::forget_game() {
  if (!free() || !state_.folder) return;
  games_.forget(*state_.folder);
  games_.write();
  std::optional<std::filesystem::path> next = games_.last();
  switch_to(next);
}

void Companion::toggle_mute() {
  if (!services_.mute) return;
  services_.mute->set(!services_.mute->muted);
  redraw();
}

void Companion::toggle_gutter() {
  run_in_turn(std::nullopt, {work::Bridging{{state_.releases.gutter ? "off" : "on"}}});
}

void Companion::open_file(const std::string& path, const std::string& version) {
  if (state_.folder)
    open_dialog({.dialog = Opening::Dialog::FileHistory, .path = path, .version = version});
}

void Companion::hold_in_scene(std::optional<std::string> path) {
  if (state_.folder) open_dialog({.dialog = Opening::Dialog::HoldScene, .path = path.value_or("")});
}

void Companion::let_go_own(const std::string& target) {
  run_in_turn(std::nullopt, {work::LettingGo{{target}}});
}

void Companion::pick_files_to_hold() {
  if (!free() || !state_.look || !state_.look->title || !hooks_.choose_files) return;
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  hooks_.choose_files(messages::word("held.pick"),
                      [this, alive, generation](std::vector<std::filesystem::path> paths) {
                        // Files chosen for a folder left meanwhile belong to no game open now.
                        if (alive.expired() || state_.generation != generation) return;
                        took_picked(paths);
                      });
}

void Companion::took_picked(const std::vector<std::filesystem::path>& paths) {
  work::Holding holding;
  // A name the chooser gives in no valid UTF-8 still names its file; the
  // core refuses any that is not in the game.
  for (const auto& path : paths) holding.targets.push_back(text::utf8_lossy(path.native()));
  if (holding.targets.empty()) return;
  run_in_turn("hold", {std::move(holding)});
}

void Companion::show_game_folder() {
  if (state_.folder && hooks_.show_path) hooks_.show_path(*state_.folder, false);
}

void Companion::open_address(const std::string& address) {
  if (hooks_.open_address) hooks_.open_address(address);
}

void Companion::toggle_cache_entry() {
  if (state_.cache && state_.cache->ended) drop_cache();
  toggle_cache();
}

void Companion::open_clash(std::size_t row) {
  if (!state_.look || row >= state_.look->clashes.size()) return;
  open_dialog(
      {.dialog = Opening::Dialog::Clash, .path = state_.look->clashes[row].path, .row = row});
}

bool Companion::press_frame(const std::string& id) {
  if (const auto* listener = listeners_.find(id)) {
    // The listener may draw again, which replaces the map it lives in.
    auto click = *listener;
    click();
    return true;
  }
  if (id == "join" || id == "join-one") return join_game(), true;
  if (id == "new-game" || id == "make-one") return new_game(), true;
  if (id == "choose" || id == "another") return pick_game_folder(), true;
  if (id == "account") return open_dialog({Opening::Dialog::Account}), true;
  if (id == "make-it-a-game") return open_dialog({Opening::Dialog::AdoptGame}), true;
  if (id == "move-to-ossel") return open_dialog({Opening::Dialog::MoveGame}), true;
  if (id == "hold-scene") return hold_in_scene(std::nullopt), true;
  if (id == "ship") return ask_to_ship(false), true;
  if (id == "start") {
    // Enter in a blank name does nothing, as the disabled button does.
    const std::string name(text::trim(state_.inputs.work_name));
    if (!name.empty()) run_in_turn(id, {work::Starting{name}});
    return true;
  }
  // A clashing file's name, either side's picture and Compare all open
  // the same dialog.
  for (const std::string_view prefix :
       {"compare-", "clash-file-", "clash-mine-", "clash-theirs-"}) {
    if (!id.starts_with(prefix)) continue;
    if (const auto row = ui::number_after(id, prefix)) open_clash(*row);
    return true;
  }
  if (id.starts_with("pick-up-") && state_.look) {
    const auto row = static_cast<std::size_t>(std::strtoull(id.c_str() + 8, nullptr, 10));
    if (row < state_.look->team.size())
      run_in_turn(id, {work::Starting{state_.look->team[row].title}});
    return true;
  }
  return false;
}

bool Companion::is_key(const ui::Event& event) {
  const std::string stroke = keys::keystroke_of(event);
  if (stroke == keys::kQuit) {
    // Quitting asks first, as closing the window does, while work would be cut short.
    if (may_close() && hooks_.quit) hooks_.quit();
    return true;
  }
  if (auto action = keys::bound(stroke)) {
    act(*action);
    return true;
  }
  return false;
}

}  // namespace tarnel::app::window
