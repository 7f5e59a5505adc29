/*
 * Draws the form for a new game and starts the call that creates it in the chosen folder. Typing,
 * choices and the folder question change fields here and in Making, and ready weighs them both for
 * the button's look and again when make_game runs. A git game needs an identity if the person is a
 * stranger to git there, a hosted one an address from the name and the panel. The call works on
 * copies, and on success run closes the dialog before the host opens the game.
 */
#include "app/views/games/new_game.h"

#include <utility>

#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "app/ui/kit.h"
#include "app/views/question/question.h"

namespace tarnel::app::views::games {

using messages::word;

std::shared_ptr<NewGame> NewGame::make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                       std::filesystem::path folder, Calls calls) {
  std::shared_ptr<NewGame> view(new NewGame(host, setup, server, std::move(folder), std::move(calls)));
  view->start(std::move(setup), std::move(server));
  return view;
}

// Trimmed anew at each call; name_ keeps the text as typed, so the input doesn't lose a blank in
// the middle of typing.
std::string NewGame::name() const { return dialogs::input_text(name_); }

std::optional<tolva_client::Address> NewGame::address() const {
  const auto label = server::name_in_address(name());
  if (!label) return std::nullopt;
  return panel()->address(*label);
}

bool NewGame::ready() const {
  // The row for "Other" counts as a chosen engine here, though engine_of later makes it none.
  if (name().empty() || !engine_ || busy_) return false;
  return kept_on_ == KeptOn::Git ? identity_ready() : address().has_value();
}

void NewGame::picked(const std::filesystem::path& path) {
  // Asked again for the new folder, since the answer can differ from one folder to the next; a
  // hosted game skips the question.
  stranger_ = kept_on_ == KeptOn::Git && calls_.is_stranger(path);
  folder_ = path;
  problem_.reset();
}

void NewGame::make_game() {
  if (!ready()) return;
  const std::optional<Engine> engine = engine_of(*engine_);
  // The host is captured by itself because the dialog has been closed by the time the game is
  // opened.
  Host* host = &host_;
  if (kept_on_ == KeptOn::Git) {
    run<std::filesystem::path>(
        [create = calls_.create, folder = folder_, name = name(), engine, identity = identity()] {
          return create(folder, name, engine, identity);
        },
        [host](std::filesystem::path made) { host->open(made); });
    return;
  }
  // ready has passed, so a hosted game has an address to dereference here.
  run<server::Made>(
      [create = calls_.create_hosted, folder = folder_, name = name(), address = *address(), engine] {
        return create(folder, name, address, engine);
      },
      [host](server::Made made) { host->open_made(made); });
}

std::string NewGame::where_note() const {
  const bool git = kept_on_ == KeptOn::Git;
  if (name().empty()) return word(git ? "new_game.unnamed" : "new_game.unnamed_ossel");
  return word(git ? "new_game.named" : "new_game.named_ossel", {{"name", name()}});
}

ui::Element NewGame::body() const {
  const auto form = facts(dialogs::GameForm::NewGame);
  ui::Element name_input = ui::input("game-name", name_, word("new_game.name_placeholder"));
  // Later frames leave the focus alone, or a redraw would pull the keyboard back to the name from
  // another input.
  if (!drawn_) name_input.focus();
  ui::Element body = ui::column("game-form", {dialogs::labelled_field("game-name-field", word("new_game.name"),
                                                                      {std::move(name_input)})})
                         .cls("column game-form");
  dialogs::engine_choice(body, form);
  dialogs::kept_on_choice(body, form);
  if (kept_on_ == KeptOn::Ossel) {
    body.child(panel()->render());
    const bool named = !name().empty();
    // An empty name shows no line at all, while a name that gives no label shows the
    // "new_game.no_address" text.
    if (auto line = address_part("game-address", server::name_in_address(name()), "new_game.no_address", named)) {
      body.child(std::move(*line));
    }
  }
  ui::Element where = ui::row("game-where-row", {question::folder_line("game-within", folder_),
                                                 ui::button("game-where", word("new_game.change"))
                                                     .cls("outline")
                                                     .disabled(busy_)})
                          .cls("row tight");
  body.child(dialogs::labelled_field("game-where-field", word("new_game.where"),
                                     {std::move(where), dialogs::faint_note("game-where-note", where_note())}));
  dialogs::who_are_you(body, form);
  if (problem_) body.child(dialogs::problem_block("game-problem", *problem_));
  body.child(dialogs::button_row(
      "game-buttons", {ui::button("game-not-now", word("common.not_now")).cls("outline").disabled(busy_),
                       button_with_spinner("make-game", word("new_game.create"), ready())}));
  return body;
}

ui::DialogFrame NewGame::frame() { return framed(word("new_game.title"), body()); }

bool NewGame::handle(const ui::Event& event) {
  if (event.type == ui::Event::Type::Key) {
    if (event.value != "Enter") return false;
    if (event.id != "game-name" && event.id != "game-your-name" && event.id != "game-your-email") return false;
    // Enter on an unfinished form is taken but does nothing, as make_game asks ready first.
    make_game();
    return true;
  }
  // Handled ahead of the shared events, which know only the two identity inputs and the panel's
  // own.
  if (event.type == ui::Event::Type::Input && event.id == "game-name") {
    name_ = event.value;
    host_.redraw();
    return true;
  }
  if (handle_shared(event, "game")) return true;
  if (event.type != ui::Event::Type::Click) return false;
  if (event.id == "make-game") return make_game(), true;
  if (event.id == "game-not-now") {
    if (!busy_) host_.close(*this);
    return true;
  }
  if (event.id == "game-where") {
    // The folder can't change while a game is being made, but the click still counts as handled.
    if (busy_) return true;
    // A weak pointer keeps the open question from holding the dialog alive; if the dialog is gone
    // when a folder is picked, the pick is dropped. weak_from_this yields the base type, hence the
    // cast back to NewGame.
    std::weak_ptr<Making> weak = weak_from_this();
    question::choose(host_, word("new_game.pick"), weak, [weak](const std::filesystem::path& path) {
      if (auto view = std::static_pointer_cast<NewGame>(weak.lock())) view->picked(path);
    });
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::games
