/*
 * Draws the form that turns the open folder into a game and starts the call that does it. Events
 * change the state kept in Making, a redraw reads that state back through body, and make_game
 * hands copies of it to run. If the call is refused over named files, the problem stays on the
 * form, and a second button sends those names back as files to keep.
 */
#include "app/views/games/adopt_game.h"

#include <utility>

#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/games/games.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "app/ui/kit.h"
#include "app/views/question/question.h"

namespace tarnel::app::views::games {

using messages::word;

std::shared_ptr<AdoptGame> AdoptGame::make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                           std::filesystem::path folder, Calls calls) {
  // The constructor gets copies of setup and server because start takes the originals below. Plain
  // new is used since make_shared can't reach a protected constructor.
  std::shared_ptr<AdoptGame> view(new AdoptGame(host, setup, server, std::move(folder), std::move(calls)));
  const auto found = view->calls_.detect(view->folder_);
  // One detected engine is preselected; with none or several the choice stays empty, and ready
  // says no until the person picks a row.
  if (found.size() == 1) view->engine_ = row_of(found.front());
  view->start(std::move(setup), std::move(server));
  return view;
}

std::optional<tolva_client::Address> AdoptGame::address() const {
  // The label comes from the folder's name, so a name that yields none leaves a hosted game
  // without an address and the button disabled.
  const auto label = server::name_in_address(app::games::name(folder_));
  if (!label) return std::nullopt;
  return panel()->address(*label);
}

bool AdoptGame::ready() const {
  if (!engine_ || busy_) return false;
  return kept_on_ == KeptOn::Git ? identity_ready() : address().has_value();
}

// The pointer leads into problem_ and is void as soon as that is reset or replaced.
const std::vector<std::string>* AdoptGame::refused() const {
  if (!problem_ || problem_->list != work::Problem::List::Names || problem_->names.empty()) return nullptr;
  return &problem_->names;
}

void AdoptGame::make_game(const std::vector<std::string>& keep) {
  if (!ready()) return;
  const std::optional<Engine> engine = engine_of(*engine_);
  Host* host = &host_;
  if (kept_on_ == KeptOn::Git) {
    run<std::filesystem::path>(
        [adopt = calls_.adopt, folder = folder_, engine, identity = identity(), keep] {
          return adopt(folder, engine, identity, keep);
        },
        [host](std::filesystem::path made) { host->open(made); });
    return;
  }
  // For a hosted game ready has just required an address, which the dereference here relies on.
  // The captures are copies because the call runs in the background, where the dialog may go away
  // first.
  run<server::Made>(
      [adopt = calls_.adopt_hosted, folder = folder_, address = *address(), engine, keep] {
        return adopt(folder, address, engine, keep);
      },
      [host](server::Made made) { host->open_made(made); });
}

ui::Element AdoptGame::body() const {
  const auto form = facts(dialogs::GameForm::Adopt);
  const bool git = kept_on_ == KeptOn::Git;
  ui::Element body =
      ui::column("adopt-form", {dialogs::labelled_field("adopt-folder-field", word("adopt_game.folder"),
                                                        {question::folder_line("adopt-folder", folder_)})})
          .cls("column game-form");
  dialogs::engine_choice(body, form);
  // The note goes into the last child, taken to be the section engine_choice just added, so no
  // other section may come in between.
  body.children.back().child(
      dialogs::faint_note("adopt-engine-about", word(git ? "adopt_game.about" : "adopt_game.about_ossel")));
  dialogs::kept_on_choice(body, form);
  if (!git) {
    body.child(panel()->render());
    if (auto line = address_part("adopt-address", server::name_in_address(app::games::name(folder_)),
                                 "adopt_game.no_address", true)) {
      body.child(std::move(*line));
    }
  }
  dialogs::who_are_you(body, form);
  if (!drawn_ && git && stranger_) {
    // Only a form that opens on "Who are you?" has a first field to take
    // the keyboard.
    if (auto* who = &body.children.back(); who->id == "adopt-who" && who->children.size() > 1) {
      who->children[1].focus();
    }
  }
  if (problem_) body.child(dialogs::problem_block("adopt-problem", *problem_));
  std::vector<ui::Element> buttons;
  buttons.push_back(ui::button("adopt-not-now", word("common.not_now")).cls("outline").disabled(busy_));
  if (refused()) buttons.push_back(ui::button("adopt-anyway", word("adopt_game.anyway")).cls("outline").disabled(busy_));
  buttons.push_back(button_with_spinner("adopt", word("adopt_game.make"), ready()));
  body.child(dialogs::button_row("adopt-buttons", std::move(buttons)));
  return body;
}

ui::DialogFrame AdoptGame::frame() { return framed(word("adopt_game.title"), body()); }

bool AdoptGame::handle(const ui::Event& event) {
  if (event.type == ui::Event::Type::Key) {
    // Enter passes no names to keep, so files refused before are taken in only through the
    // "anyway" button.
    if (event.value != "Enter" || (event.id != "adopt-your-name" && event.id != "adopt-your-email")) return false;
    make_game({});
    return true;
  }
  if (handle_shared(event, "adopt")) return true;
  if (event.type != ui::Event::Type::Click) return false;
  if (event.id == "adopt") return make_game({}), true;
  if (event.id == "adopt-anyway") {
    // The names are copied because run resets problem_, their owner, while make_game still holds
    // its reference.
    if (const auto* names = refused(); names && !busy_) make_game(std::vector<std::string>(*names));
    return true;
  }
  if (event.id == "adopt-not-now") {
    if (!busy_) host_.close(*this);
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::games
