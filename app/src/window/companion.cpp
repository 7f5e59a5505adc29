#include "app/window/companion.h"

#include "app/messages/messages.h"

namespace tarnel::app::window {

using messages::word;
namespace ui = app::ui;

Companion::Companion(std::optional<std::filesystem::path> folder, games::Games games, Hooks hooks, ui::Pool* pool)
    : games_(std::move(games)), hooks_(std::move(hooks)), pool_(pool) {
  redraw_on_work_ = work_.observe([this] {
    if (hooks_.redraw) hooks_.redraw();
  });
  if (folder) open(*folder);
}

void Companion::run(work::Action action) {
  if (!pool_ || !folder_ || work_->running) return;
  work_.update([&](Work& w) { w.running = work::doing(action); });
  pool_->spawn([folder = *folder_, action = std::move(action)] { return work::run_with(folder, action); },
               [weak = work_.downgrade()](work::Outcome outcome) {
                 weak.update([&](Work& w) {
                   w.running.reset();
                   w.last = std::move(outcome);
                 });
               });
}

void Companion::open(const std::filesystem::path& folder) {
  folder_ = games::root(folder);
  games_.remember(*folder_);
  note_.clear();
  // A new game: what was known of the last one's work is dropped with it,
  // and a late answer about that game finds nobody to tell.
  redraw_on_work_ = ui::Subscription();
  work_ = ui::Entity<Work>::make();
  redraw_on_work_ = work_.observe([this] {
    if (hooks_.redraw) hooks_.redraw();
  });
  if (hooks_.redraw) hooks_.redraw();
  run(work::Looking{});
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
  ui::Element game = ui::column("game", {ui::text("game-name", games::name(*folder_)).cls("title"),
                                         ui::text("game-folder", games::short_name(*folder_)).cls("muted")});
  const Work& w = *work_;
  if (w.running) {
    game.child(ui::text("doing", messages::word("doing.line", {{"doing", *w.running}})).cls("muted"));
  } else if (w.last && w.last->problem) {
    game.child(ui::text("problem", w.last->problem->message));
    for (std::size_t i = 0; i < w.last->problem->hints.size(); ++i) {
      game.child(ui::text("hint-" + std::to_string(i), w.last->problem->hints[i]).cls("muted"));
    }
  } else if (w.last && w.last->look) {
    const auto unsaved = w.last->look->unsaved.size();
    game.child(ui::text("status", unsaved ? messages::word_count("work.unsaved", static_cast<long long>(unsaved))
                                          : word("work.no_changes")));
  }
  game.child(ui::button("look", word("footer.look")).disabled(w.running.has_value()));
  return game.cls("column centred");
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
  if (id == "look") {
    run(work::Looking{});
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
