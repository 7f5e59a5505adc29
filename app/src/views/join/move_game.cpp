/*
 * Runs the dialog that moves the game in a local folder to the hosted backend. The game's label
 * comes from the folder's name, while the embedded sign-in panel supplies the server, the account
 * and the team; the move can start only when these together give an address. The move itself runs
 * in the background, and its lines and result come back through the executor under a run number.
 */
#include "app/views/join/move_game.h"

#include "app/dialogs/frames.h"
#include "app/dialogs/pieces.h"
#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/games/games.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "app/ui/kit.h"
#include "app/views/join/pieces.h"
#include "app/views/question/question.h"

namespace tarnel::app::views::join {

namespace fs = std::filesystem;
using messages::word;

// The constructor leaves `home_` unset, and the other methods use it without a test, so a view has
// to be built here. The observer captures the host and not the view, so the view does not end up
// owning itself through its own subscription.
std::shared_ptr<MoveGame> MoveGame::make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                         fs::path folder, MoveCall call, home::Calls home_calls) {
  auto view = std::make_shared<MoveGame>(host, std::move(folder), std::move(call));
  view->home_ = home::Home::make(host, std::move(setup), std::move(server), true, std::move(home_calls));
  view->home_changes_ = view->home_->observe([&host] { host.redraw(); });
  return view;
}

MoveGame::MoveGame(Host& host, fs::path folder, MoveCall call)
    : host_(host), folder_(std::move(folder)), call_(std::move(call)) {}

// Empty when the folder's name cannot be turned into an address label; `address` is then empty too
// and the move button stays disabled.
std::optional<std::string> MoveGame::label() const { return server::name_in_address(games::name(folder_)); }

std::optional<tolva_client::Address> MoveGame::address() const {
  const auto game = label();
  if (!game) return std::nullopt;
  return home_->address(*game);
}

// Shows nothing until there is a team, then either the address to be or a note that the folder's
// name gives none. It can appear before sign-in, when `address` is still empty.
std::optional<std::string> MoveGame::address_line() const {
  const auto team = home_->team();
  if (!team) return std::nullopt;
  const auto game = label();
  if (!game) return word("adopt_game.no_address");
  return question::address_line(home_->server(), *team, *game, home_->new_team());
}

ui::DialogFrame MoveGame::frame() {
  ui::DialogFrame frame;
  frame.title = dialogs::title_of(dialogs::Dialog::Move);
  frame.width = dialogs::width_of(dialogs::Dialog::Move);
  frame.body = body();
  const bool closable = dialogs::closable(dialogs::Dialog::Move, busy_);
  frame.close_button = frame.escape_closes = frame.outside_closes = closable;
  return frame;
}

ui::Element MoveGame::body() const {
  ui::Element body = ui::column("move-body").cls("column dialog-body small");
  body.child(dialogs::labelled_field("move-folder-field", word("adopt_game.folder"),
                                     {question::folder_line("move-folder", folder_),
                                      dialogs::faint_note("move-about", word("move_game.about"))}));
  body.child(home_->render());
  if (auto line = address_line()) body.child(ui::box("move-address", {dialogs::faint_note("move-address-line", *line)}));
  dialogs::move_how_far(body, busy_ ? how_far_ : std::nullopt);
  if (problem_) body.child(dialogs::problem_block("move-problem", *problem_));
  ui::Element go = ui::button("move-game", word("move_game.go"))
                       .cls(busy_ ? "primary busy" : "primary")
                       .disabled(busy_ || !address());
  body.child(dialogs::button_row(
      "move-buttons", {ui::button("move-not-now", word("common.not_now")).cls("outline").disabled(busy_), std::move(go)}));
  return body;
}

// Takes its own two buttons first and leaves every other event to the sign-in panel, whose answer
// says whether it was handled.
bool MoveGame::handle(const ui::Event& event) {
  if (event.type == ui::Event::Type::Click) {
    if (event.id == "move-game") return move_it(), true;
    if (event.id == "move-not-now") {
      if (!busy_) host_.close(*this);
      return true;
    }
  }
  return home_->handle(event);
}

void MoveGame::move_it() {
  // The address is fixed here and copied into the task, so a team chosen during the run does not
  // change where the game goes.
  const auto target = address();
  if (!target || busy_) return;
  busy_ = true;
  problem_.reset();
  how_far_.reset();
  const std::uint64_t run = ++run_;
  host_.redraw();
  host_.busy_with("moving");

  std::weak_ptr<MoveGame> weak = weak_from_this();
  ui::Executor& executor = host_.executor();
  server::Sender tell = [weak, &executor, run](std::string_view line) {
    // The line is copied into a string because the view passed in may not outlive this call, while
    // the posted task runs later.
    executor.post([weak, run, line = std::string(line)]() mutable {
      if (auto self = weak.lock()) self->said(run, std::move(line));
    });
  };
  executor.background([call = call_, folder = folder_, address = *target, tell = std::move(tell), weak, run] {
    auto result = call(folder, address, tell);
    return ui::Apply([weak, run, address, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->ended(run, std::move(address), std::move(result));
    });
  });
}

void MoveGame::said(std::uint64_t run, std::string line) {
  // With `run_` at 2, a line from run 1 is dropped, as is one that comes after its own run ended.
  if (run != run_ || !busy_) return;
  how_far_ = without_marks(line);
  host_.redraw();
}

void MoveGame::ended(std::uint64_t run, tolva_client::Address address, work::Or<std::vector<std::string>> result) {
  // Only the current run gets past this, and only once, so "moving" is released once for each time
  // `move_it` took it.
  if (run != run_ || !busy_) return;
  host_.done_with("moving");
  busy_ = false;
  how_far_.reset();
  if (!result) {
    // The dialog stays open with the problem shown, and the move can be started again.
    problem_ = std::move(result.error());
    host_.redraw();
    return;
  }
  // The dialog is closed before the window is taken to the moved game, with the address the run
  // started with and the lines the call returned.
  host_.close(*this);
  host_.open_moved(folder_, address, std::move(*result));
  host_.redraw();
}

}  // namespace tarnel::app::views::join
