#include "app/window/companion.h"

#include "app/messages/messages.h"

namespace tarnel::app::window {

using messages::word;
namespace ui = app::ui;

Companion::Companion(std::optional<std::filesystem::path> folder, games::Games games, Hooks hooks)
    : games_(std::move(games)), hooks_(std::move(hooks)) {
  if (folder) open(*folder);
}

void Companion::open(const std::filesystem::path& folder) {
  folder_ = games::root(folder);
  games_.remember(*folder_);
  note_.clear();
  if (hooks_.redraw) hooks_.redraw();
}

ui::Element Companion::welcome() const {
  return ui::column("welcome",
                    {ui::column("welcome-words", {ui::text("welcome-title", word("welcome.title")).cls("title"),
                                                  ui::text("welcome-about", word("welcome.about")).cls("muted")})
                         .cls("column centred"),
                     ui::row("welcome-actions",
                             {ui::button("join", word("common.join")),
                              ui::tooltip("choose-tip", word("welcome.open_folder") + " (Ctrl+O)",
                                          ui::button("choose", word("welcome.open_folder")).cls("primary")),
                              ui::tooltip("new-game-tip", word("common.new_game") + " (Ctrl+N)",
                                          ui::button("new-game", word("common.new_game")))})
                         .cls("row centred")})
      .cls("column centred");
}

ui::Element Companion::game() const {
  return ui::column("game", {ui::text("game-name", games::name(*folder_)).cls("title"),
                             ui::text("game-folder", games::short_name(*folder_)).cls("muted")})
      .cls("column centred");
}

ui::Element Companion::render() {
  ui::Element root = ui::column("companion", {folder_ ? game() : welcome()}).cls("column centred");
  if (!note_.empty()) root.child(ui::text("note", note_).cls("muted"));
  return root;
}

void Companion::press(const std::string& id) {
  if (id == "choose") {
    if (hooks_.pick_folder) hooks_.pick_folder();
    return;
  }
  if (id == "join" || id == "new-game") {
    const std::string what = word(id == "join" ? "common.join" : "common.new_game");
    note_ = what + " is not in this window yet.";
    if (hooks_.redraw) hooks_.redraw();
  }
}

void Companion::handle(const ui::Event& event) {
  switch (event.type) {
    case ui::Event::Type::Click: press(event.id); break;
    case ui::Event::Type::Key:
      if (event.control && (event.value == "o" || event.value == "O")) press("choose");
      if (event.control && (event.value == "n" || event.value == "N")) press("new-game");
      if (event.control && (event.value == "q" || event.value == "Q") && hooks_.quit) hooks_.quit();
      break;
    case ui::Event::Type::Input: break;
  }
}

}  // namespace tarnel::app::window
