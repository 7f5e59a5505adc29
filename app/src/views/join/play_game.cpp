/*
 * Runs one play of a build and draws its course. The play method moves the dialog from Idle to
 * Updating and hands the call to a background task; that task's messages are posted back to told,
 * and its result comes back to ended, which returns the dialog to Idle. Both compare a run number,
 * so only the current run can change what is drawn. The host's "playing" word is taken at the
 * start and given back once, when the build starts, the run ends or the dialog closes, whichever
 * comes first.
 */
#include "app/views/join/play_game.h"

#include "app/dialogs/frames.h"
#include "app/dialogs/pieces.h"
#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/views/join/pieces.h"
#include "app/words/words.h"

namespace tarnel::app::views::join {

using messages::word;

// Folds the three callbacks of server::play into one message type. They hold tell by reference, so
// they are good only until this call returns; each line is copied into a string because a view may
// not outlast its callback.
work::Or<server::Played> play_through_server(std::string_view game, std::string_view channel, Tell tell) {
  return server::play(
      game, channel, [&](std::string_view line) { tell(told::Said{std::string(line)}); },
      [&](const std::optional<context::Progress>& report) { tell(told::Progress{report}); },
      [&] { tell(told::Running{}); });
}

std::shared_ptr<PlayGame> PlayGame::make(Host& host, std::string game, std::string channel, PlayCall call) {
  return std::make_shared<PlayGame>(host, std::move(game), std::move(channel), std::move(call));
}

PlayGame::PlayGame(Host& host, std::string game, std::string channel, PlayCall call)
    : host_(host), call_(std::move(call)), game_(std::move(game)), channel_(std::move(channel)) {
  // Both parts must be given to skip the form, though play itself insists only on a game.
  start_at_once_ = !game_.empty() && !channel_.empty();
}

ui::DialogFrame PlayGame::frame() {
  ui::DialogFrame frame;
  frame.title = dialogs::title_of(dialogs::Dialog::Play);
  frame.width = dialogs::width_of(dialogs::Dialog::Play);
  frame.body = body();
  const bool closable = stage_ != Stage::Updating;
  frame.close_button = frame.escape_closes = frame.outside_closes = closable;
  return frame;
}

ui::Element PlayGame::body() const {
  const bool idle = stage_ == Stage::Idle;
  ui::Element body = ui::column("play-body").cls("column dialog-body small");
  body.child(dialogs::labelled_field("play-game-field", word("play_game.game"),
                                     {with_focus(ui::input("play-game-name", game_, "team/game").disabled(!idle)),
                                      dialogs::faint_note("play-game-about", word("play_game.about"))}));
  body.child(dialogs::labelled_field("play-channel-field", word("play_game.channel"),
                                     {ui::input("play-channel", channel_, "live").disabled(!idle)}));
  if (stage_ == Stage::Updating && progress_) {
    ui::Element how_far = ui::column("play-how-far").cls("column tight");
    // Without a known total there is no share to draw, so the line of words stands alone.
    if (progress_->total) {
      how_far.child(ui::progress_bar("play-bar", dialogs::bar_value(progress_->bytes_done, *progress_->total)));
    }
    how_far.child(dialogs::faint_note("play-how-far-line", words::progress(*progress_)));
    body.child(std::move(how_far));
  }
  if (const auto lines = said_lines(said_); !lines.empty()) {
    ui::Element said = ui::column("play-said").cls("column tight xs muted");
    for (std::size_t i = 0; i < lines.size(); ++i) said.child(ui::text("play-said-" + std::to_string(i), lines[i]));
    body.child(std::move(said));
  }
  if (stage_ == Stage::Running) {
    body.child(ui::box("play-running", {dialogs::faint_note("play-running-note", word("play_game.running"))}));
  }
  if (problem_) body.child(dialogs::problem_block("play-problem", *problem_));

  ui::Element go = ui::button("play-game", word("play_game.go"))
                       .cls(stage_ == Stage::Updating ? "primary busy" : "primary")
                       .disabled(dialogs::input_text(game_).empty() || !idle);
  ui::Element not_now =
      ui::button("play-not-now", word(stage_ == Stage::Running ? "account.done" : "common.not_now"))
          .cls("outline")
          .disabled(stage_ == Stage::Updating);
  body.child(dialogs::button_row("play-buttons", {std::move(not_now), std::move(go)}));
  return body;
}

bool PlayGame::handle(const ui::Event& event) {
  using Type = ui::Event::Type;
  if (event.id == "play-game-name" || event.id == "play-channel") {
    if (event.type == Type::Input) {
      // A disabled input sends nothing; a late event of one is dropped.
      if (stage_ == Stage::Idle) (event.id == "play-channel" ? channel_ : game_) = event.value;
      host_.redraw();
      return true;
    }
    // Enter in either field plays; play itself turns away an empty game or a run already under
    // way.
    if (event.type == Type::Key && event.value == "Enter") return play(), true;
    return event.type == Type::Click;
  }
  if (event.type != Type::Click) return false;
  if (event.id == "play-game") return play(), true;
  if (event.id == "play-not-now") {
    if (stage_ != Stage::Updating) host_.close(*this);
    return true;
  }
  return false;
}

void PlayGame::shown() {
  if (start_at_once_) play();
}

void PlayGame::play() {
  const std::string game = dialogs::input_text(game_);
  const std::string channel = dialogs::input_text(channel_);
  if (stage_ != Stage::Idle || game.empty()) return;
  stage_ = Stage::Updating;
  problem_.reset();
  progress_.reset();
  said_.clear();
  // Copied into the closures below, so a message that arrives after a newer run began no longer
  // matches run_ and is dropped.
  const std::uint64_t run = ++run_;
  host_.redraw();
  host_.busy_with("playing");
  holds_word_ = true;

  std::weak_ptr<PlayGame> weak = weak_from_this();
  ui::Executor& executor = host_.executor();
  // Called from within the background task, so it touches no member and only posts. The executor
  // is held by reference and must outlive the call, while the weak pointer lets the dialog go
  // first.
  Tell tell = [weak, &executor, run](Told message) {
    executor.post([weak, run, message = std::move(message)]() mutable {
      if (auto self = weak.lock()) self->told(run, std::move(message));
    });
  };
  executor.background([call = call_, game, channel, tell = std::move(tell), weak, run] {
    auto result = call(game, channel, tell);
    return ui::Apply([weak, run, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->ended(run, std::move(result));
    });
  });
}

// The flag allows repeated calls: told, ended and closed may all come here in one run, yet
// done_with answers busy_with once.
void PlayGame::let_window_close() {
  if (!holds_word_) return;
  holds_word_ = false;
  host_.done_with("playing");
}

// Progress counts only while Updating, so a late report cannot bring back the bar that Running
// cleared. Said lines are kept in both stages.
void PlayGame::told(std::uint64_t run, Told message) {
  if (run != run_ || stage_ == Stage::Idle) return;
  if (std::holds_alternative<told::Running>(message)) let_window_close();
  if (auto* progress = std::get_if<told::Progress>(&message)) {
    if (stage_ == Stage::Updating) progress_ = std::move(progress->report);
  } else if (auto* said = std::get_if<told::Said>(&message)) {
    said_.push_back(std::move(said->line));
  } else {
    stage_ = Stage::Running;
    progress_.reset();
  }
  host_.redraw();
}

void PlayGame::ended(std::uint64_t run, work::Or<server::Played> result) {
  if (run != run_ || stage_ == Stage::Idle) return;
  let_window_close();
  stage_ = Stage::Idle;
  progress_.reset();
  if (result) {
    // The result's lines replace those gathered on the way; after a failure the gathered ones
    // stay, drawn above the problem.
    said_ = std::move(result->said);
  } else {
    problem_ = std::move(result.error());
  }
  host_.redraw();
}

// Later messages reach told and ended only through a weak pointer, so once the dialog is destroyed
// neither could give the word back.
void PlayGame::closed() {
  // Nothing of this dialog can tell the window later.
  let_window_close();
}

}  // namespace tarnel::app::views::join
